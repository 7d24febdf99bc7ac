#include "gui/Pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace pictures {
namespace {

const QColor kSkinShade(92, 78, 58);
const QColor kSkinLight(134, 116, 90);
const QColor kHair(52, 38, 28);
const QColor kDarkWood(60, 48, 36);
const QColor kPhones(44, 46, 52);
const QColor kPhonesRim(88, 92, 102);
const QColor kShirt(36, 74, 88);
const QColor kShirtShade(26, 54, 66);
const QColor kOutline(40, 32, 24);

// An empty picture of width by height logical pixels at the given density.
QImage Transparent(int width, int height, qreal scale) {
  QImage image(qRound(width * scale), qRound(height * scale), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  return image;
}

// The head: a bust wearing headphones. Everything is laid out around the two
// eye positions the window gives (centres 46/42 and 66/43), which are left as
// flat skin so the LED controls placed there read as the eyes.
void DrawHead(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing, true);

  // Shoulders and shirt, cut by the picture's edges.
  constexpr double kShoulder = 112;
  QPainterPath body;
  body.moveTo(0, 244);
  body.lineTo(0, kShoulder + 40);
  body.cubicTo(2, kShoulder + 18, 22, kShoulder + 8, 44, kShoulder);
  body.lineTo(68, kShoulder);
  body.cubicTo(88, kShoulder + 7, 96, kShoulder + 18, 96, kShoulder + 32);
  body.lineTo(96, 244);
  body.closeSubpath();
  QLinearGradient shirt(0, kShoulder, 96, 244);
  shirt.setColorAt(0, kShirt);
  shirt.setColorAt(1, kShirtShade);
  p.setPen(QPen(kOutline, 1.2));
  p.setBrush(shirt);
  p.drawPath(body);
  // Folds of the sleeves.
  p.setPen(QPen(kShirtShade.darker(130), 1.2));
  p.drawLine(QPointF(14, 186), QPointF(18, 244));
  p.drawLine(QPointF(86, 182), QPointF(82, 244));

  // Neck and the open collar.
  p.setPen(QPen(kOutline, 1.2));
  p.setBrush(kSkinShade);
  p.drawRect(QRectF(45, 90, 22, kShoulder - 86));
  QPainterPath collar;
  collar.moveTo(42, kShoulder);
  collar.lineTo(56, kShoulder + 24);
  collar.lineTo(70, kShoulder);
  collar.closeSubpath();
  p.setBrush(kSkin);
  p.drawPath(collar);
  p.setBrush(QColor(230, 226, 214));
  QPainterPath leftCollar;
  leftCollar.moveTo(40, kShoulder - 1);
  leftCollar.lineTo(56, kShoulder + 25);
  leftCollar.lineTo(44, kShoulder + 22);
  leftCollar.lineTo(34, kShoulder + 6);
  leftCollar.closeSubpath();
  p.drawPath(leftCollar);
  QPainterPath rightCollar;
  rightCollar.moveTo(72, kShoulder - 1);
  rightCollar.lineTo(56, kShoulder + 25);
  rightCollar.lineTo(68, kShoulder + 22);
  rightCollar.lineTo(78, kShoulder + 6);
  rightCollar.closeSubpath();
  p.drawPath(rightCollar);
  // A few buttons down the shirt.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 196, 184));
  for (double y = kShoulder + 40; y < 244; y += 22) {
    p.drawEllipse(QPointF(56, y), 1.8, 1.8);
  }

  // Ears, behind the headphone cups.
  p.setPen(QPen(kOutline, 1.2));
  p.setBrush(kSkinShade);
  p.drawEllipse(QRectF(16, 38, 12, 24));
  p.drawEllipse(QRectF(84, 38, 12, 24));

  // The face: flat skin, shaded only near its rim, so the area around the eyes
  // is exactly the eyes' background colour.
  const QRectF face(22, 6, 68, 92);
  p.setBrush(kSkin);
  p.drawEllipse(face);
  p.save();
  QPainterPath faceClip;
  faceClip.addEllipse(face);
  p.setClipPath(faceClip);
  p.setPen(QPen(kSkinShade, 5));
  p.setBrush(Qt::NoBrush);
  p.drawArc(face.adjusted(-1, -1, 1, 1), 200 * 16, 140 * 16);
  p.restore();

  // Hair: a cap over the top of the head with a fringe above the brows.
  QPainterPath hair;
  hair.moveTo(23, 44);
  hair.cubicTo(18, 12, 40, 2, 58, 3);
  hair.cubicTo(78, 3, 94, 16, 89, 44);
  hair.cubicTo(86, 30, 80, 24, 74, 22);
  hair.cubicTo(66, 28, 52, 26, 46, 20);
  hair.cubicTo(40, 26, 30, 30, 23, 44);
  hair.closeSubpath();
  p.setPen(QPen(kOutline, 1));
  p.setBrush(kHair);
  p.drawPath(hair);

  // Eye sockets: a darker rim outside the square of each LED.
  p.setPen(QPen(kSkinShade, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(46.5, 42.5), 10.5, 10.5);
  p.drawEllipse(QPointF(66.5, 43.5), 10.5, 10.5);

  // Brows.
  p.setPen(QPen(kHair, 2.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(36, 29), QPointF(52, 27));
  p.drawLine(QPointF(60, 28), QPointF(76, 30));

  // Nose and mouth.
  p.setPen(QPen(kOutline, 1.4, Qt::SolidLine, Qt::RoundCap));
  QPainterPath nose;
  nose.moveTo(57, 50);
  nose.cubicTo(56, 58, 52, 64, 52, 67);
  nose.cubicTo(54, 70, 59, 70, 62, 67);
  p.drawPath(nose);
  QPainterPath mouth;
  mouth.moveTo(45, 79);
  mouth.cubicTo(51, 85, 62, 85, 68, 79);
  p.setPen(QPen(QColor(90, 40, 32), 2, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(mouth);

  // Headphones: a band over the hair and a cup on each ear.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kPhones, 5, Qt::SolidLine, Qt::FlatCap));
  p.drawArc(QRectF(16, 1, 80, 92), 5 * 16, 170 * 16);
  p.setPen(QPen(kPhonesRim, 1.5, Qt::SolidLine, Qt::FlatCap));
  p.drawArc(QRectF(18, 3, 76, 88), 8 * 16, 164 * 16);
  p.setPen(QPen(kOutline, 1));
  p.setBrush(kPhones);
  p.drawRoundedRect(QRectF(12, 38, 13, 28), 5, 5);
  p.drawRoundedRect(QRectF(83, 38, 13, 28), 5, 5);
  p.setBrush(QColor(170, 30, 24));
  p.drawEllipse(QPointF(18.5, 52), 2.5, 2.5);
  p.drawEllipse(QPointF(89.5, 52), 2.5, 2.5);
}

void DrawPowerSymbol(QPainter& p, const QPointF& centre, double radius, const QColor& color) {
  p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  const QRectF ring(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  // The ring is open at the top, where the stroke comes down.
  p.drawArc(ring, 120 * 16, 300 * 16);
  p.drawLine(centre + QPointF(0, -radius - 1), centre + QPointF(0, 0));
}

void DrawCross(QPainter& p, const QRectF& box, const QColor& color, double width) {
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(box.topLeft(), box.bottomRight());
  p.drawLine(box.topRight(), box.bottomLeft());
}

} // namespace

QImage Banner(int width, int height, qreal scale) {
  QImage image = Transparent(width, height, scale);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  QLinearGradient ground(0, 0, width, 0);
  ground.setColorAt(0, kDarkWood);
  ground.setColorAt(0.55, QColor(112, 90, 62));
  ground.setColorAt(1, QColor(168, 132, 84));
  p.fillRect(QRect(0, 0, width, height), ground);
  // A light line at the bottom edge separates the banner from the buttons.
  p.fillRect(QRect(0, height - 2, width, 1), QColor(196, 170, 120));
  p.fillRect(QRect(0, height - 1, width, 1), kOutline);

  // A level meter of thin bars across the right half: music arriving.
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 44; ++i) {
    const double x = width * 0.48 + i * 7.0;
    if (x + 4 > width) {
      break;
    }
    const double level = 0.25 + 0.6 * ((i * 37 % 17) / 16.0) * (0.6 + 0.4 * ((i % 5) / 4.0));
    const double barHeight = (height - 12) * level;
    QColor bar(255, 226, 160, 70 + (i * 3) % 60);
    p.setBrush(bar);
    p.drawRect(QRectF(x, height - 6 - barHeight, 4, barHeight));
  }

  QFont title(QStringLiteral("DejaVu Sans"));
  title.setBold(true);
  title.setPixelSize(height * 11 / 20);
  p.setFont(title);
  p.setPen(QColor(30, 22, 16, 160));
  const QRect titleBox(15, 1, width / 2, height - 6);
  p.drawText(titleBox.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Sorvanto"));
  p.setPen(QColor(250, 236, 204));
  p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Sorvanto"));
  const int titleWidth = p.fontMetrics().horizontalAdvance(QStringLiteral("Sorvanto"));

  QFont subtitle(QStringLiteral("DejaVu Sans"));
  subtitle.setPixelSize(qMax(8, height / 4));
  p.setFont(subtitle);
  p.setPen(QColor(232, 206, 156));
  p.drawText(QRect(15 + titleWidth + 12, 1, width / 2, height - 6), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("files your music as it arrives"));
  return image;
}

QImage Head(qreal scale) {
  QImage image = Transparent(kHeadWidth, kHeadHeight, scale);
  QPainter p(&image);
  DrawHead(p);
  return image;
}

QImage Status(LogState state, qreal scale) {
  QImage image = Transparent(kStatusSize, kStatusSize, scale);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  switch (state) {
  case LogState::Ok: {
    // A green bar with a black check mark.
    p.setPen(QPen(QColor(0, 90, 0), 1));
    p.setBrush(QColor(40, 190, 40));
    p.drawRect(QRectF(0.5, 4.5, 15, 8));
    QPainterPath check;
    check.moveTo(3.5, 8);
    check.lineTo(6.5, 11.5);
    check.lineTo(12.5, 2.5);
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(check);
    break;
  }
  case LogState::Error:
    // A red box with a yellow cross.
    p.setPen(QPen(QColor(110, 0, 0), 1));
    p.setBrush(QColor(210, 24, 24));
    p.drawRect(QRectF(0.5, 0.5, 15, 15));
    DrawCross(p, QRectF(4, 4, 8, 8), QColor(255, 230, 0), 2.2);
    break;
  case LogState::Startup:
    // A green square.
    p.setPen(QPen(QColor(0, 90, 0), 1));
    p.setBrush(QColor(40, 190, 40));
    p.drawRect(QRectF(2.5, 2.5, 11, 11));
    break;
  case LogState::Shutdown:
    // A red square with a power symbol.
    p.setPen(QPen(QColor(110, 0, 0), 1));
    p.setBrush(QColor(210, 24, 24));
    p.drawRect(QRectF(0.5, 0.5, 15, 15));
    DrawPowerSymbol(p, QPointF(8, 8.5), 4.2, Qt::white);
    break;
  case LogState::Deleted:
    // A red cross.
    DrawCross(p, QRectF(2.5, 2.5, 11, 11), QColor(110, 0, 0), 4.2);
    DrawCross(p, QRectF(2.5, 2.5, 11, 11), QColor(225, 30, 30), 2.6);
    break;
  }
  return image;
}

QImage ButtonGlyph(Glyph glyph, qreal scale) {
  QImage image = Transparent(16, 16, scale);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  switch (glyph) {
  case Glyph::Options:
    // Three sliders.
    for (int i = 0; i < 3; ++i) {
      const double y = 3.5 + i * 4.5;
      p.setPen(QPen(QColor(70, 70, 78), 1.4));
      p.drawLine(QPointF(1.5, y), QPointF(14.5, y));
      const double knob = (i == 0) ? 10 : (i == 1 ? 4.5 : 8);
      p.setPen(QPen(kOutline, 1));
      p.setBrush(QColor(214, 160, 60));
      p.drawRoundedRect(QRectF(knob - 2, y - 2.5, 4, 5), 1, 1);
    }
    break;
  case Glyph::Tray:
    // A small window sinking into the tray at the bottom.
    p.setPen(QPen(QColor(50, 60, 80), 1));
    p.setBrush(QColor(235, 240, 248));
    p.drawRect(QRectF(2.5, 1.5, 11, 8));
    p.fillRect(QRectF(3, 2, 10, 2), QColor(60, 110, 190));
    p.setPen(QPen(QColor(200, 60, 30), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(8, 5.5), QPointF(8, 12));
    p.drawLine(QPointF(5.5, 9.5), QPointF(8, 12));
    p.drawLine(QPointF(10.5, 9.5), QPointF(8, 12));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 70, 78));
    p.drawRect(QRectF(0.5, 13, 15, 2.5));
    break;
  case Glyph::Clear:
    // A page of log lines, struck through.
    p.setPen(QPen(QColor(90, 90, 96), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2.5, 0.5, 10, 14));
    p.setPen(QPen(QColor(150, 150, 160), 1));
    for (double y = 3.5; y < 14; y += 2.5) {
      p.drawLine(QPointF(4.5, y), QPointF(10.5, y));
    }
    DrawCross(p, QRectF(8, 8, 6.5, 6.5), QColor(200, 30, 30), 2);
    break;
  case Glyph::About:
    // An "i" in a blue disc.
    p.setPen(QPen(QColor(20, 60, 140), 1));
    p.setBrush(QColor(50, 110, 210));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 4.5), 1.4, 1.4);
    p.drawRect(QRectF(6.8, 7, 2.4, 6));
    break;
  }
  return image;
}

QImage ProgramIconImage(int size) {
  QImage image = Transparent(size, size, 1.0);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.scale(size / 64.0, size / 64.0);

  // A rounded tile in the banner's wood colour.
  QLinearGradient tile(0, 0, 0, 64);
  tile.setColorAt(0, QColor(122, 96, 64));
  tile.setColorAt(1, kDarkWood);
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(1, 1, 62, 62), 12, 12);

  // The face with its two lit LED eyes and the headphones.
  p.setBrush(kSkin);
  p.setPen(QPen(kOutline, 1.5));
  p.drawEllipse(QRectF(14, 10, 36, 44));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kPhones, 5, Qt::SolidLine, Qt::FlatCap));
  p.drawArc(QRectF(9, 5, 46, 50), 10 * 16, 160 * 16);
  p.setPen(QPen(kOutline, 1));
  p.setBrush(kPhones);
  p.drawRoundedRect(QRectF(6, 26, 10, 18), 4, 4);
  p.drawRoundedRect(QRectF(48, 26, 10, 18), 4, 4);
  for (const double x : {25.0, 39.0}) {
    QRadialGradient glow(QPointF(x, 29), 7);
    glow.setColorAt(0, QColor(255, 80, 60, 180));
    glow.setColorAt(1, QColor(255, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(x, 29), 7, 7);
    p.setPen(QPen(QColor(128, 128, 128), 1));
    p.setBrush(QColor(255, 0, 0));
    p.drawEllipse(QPointF(x, 29), 4, 4);
    p.setPen(QPen(QColor(255, 220, 210), 1));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(x - 2.5, 26.5, 5, 5), 45 * 16, 180 * 16);
  }
  QPainterPath mouth;
  mouth.moveTo(25, 42);
  mouth.cubicTo(29, 46, 35, 46, 39, 42);
  p.setPen(QPen(QColor(90, 40, 32), 2, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(mouth);
  return image;
}

QIcon TwoDensities(const std::function<QImage(qreal scale)>& draw) {
  QIcon icon;
  for (const qreal scale : {1.0, 2.0}) {
    icon.addPixmap(QPixmap::fromImage(draw(scale)));
  }
  return icon;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    icon.addPixmap(QPixmap::fromImage(ProgramIconImage(size)));
  }
  return icon;
}

} // namespace pictures

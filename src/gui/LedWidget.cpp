#include "gui/LedWidget.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace {

const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QColor kGrey(128, 128, 128);
const QColor kSilver(192, 192, 192);

// A 3-D frame of the given width: each one-pixel ring has its top and left edges
// in one colour, its right and bottom edges (with the top-right and bottom-left
// corner pixels) in the other. The rectangle shrinks by the width on every side.
void Frame3D(QPainter& painter, QRect& rect, const QColor& topLeft, const QColor& bottomRight, int width) {
  for (int ring = 0; ring < width && rect.width() > 0 && rect.height() > 0; ++ring) {
    const int left = rect.left();
    const int top = rect.top();
    const int right = rect.right();
    const int bottom = rect.bottom();
    painter.fillRect(QRect(QPoint(left, top), QPoint(right - 1, top)), topLeft);
    painter.fillRect(QRect(QPoint(left, top), QPoint(left, bottom - 1)), topLeft);
    painter.fillRect(QRect(QPoint(right, top), QPoint(right, bottom)), bottomRight);
    painter.fillRect(QRect(QPoint(left, bottom), QPoint(right, bottom)), bottomRight);
    rect.adjust(1, 1, -1, -1);
  }
}

// The angle, in Qt's sixteenths of a degree counter-clockwise from three o'clock,
// of a point seen from the centre of an ellipse's bounding box. The box is in
// pixel edges (right and bottom exclusive), as the points are.
int AngleOf(const QRect& box, double x, double y) {
  const double cx = box.left() + box.width() / 2.0;
  const double cy = box.top() + box.height() / 2.0;
  constexpr double kPi = 3.14159265358979323846;
  double degrees = std::atan2(cy - y, x - cx) * 180.0 / kPi;
  if (degrees < 0) {
    degrees += 360.0;
  }
  return static_cast<int>(std::lround(degrees * 16.0));
}

// An outline drawn through a box of w by h pixels covers those pixels exactly:
// a stroked Qt rectangle grows by the pen width, so the geometry is one pixel
// smaller than the box.
QRect StrokeGeometry(const QRect& box) { return box.adjusted(0, 0, -1, -1); }

} // namespace

LedWidget::LedWidget(QWidget* parent) : QWidget(parent) {
  m_backGround = SystemButtonFace();
  setGeometry(0, 0, 19, 19);
}

QColor LedWidget::FaceColor(LedColor color, bool on) const {
  const int level = on ? 255 : 128;
  switch (color) {
  case LedColor::Red: return QColor(level, 0, 0);
  case LedColor::Green: return QColor(0, level, 0);
  case LedColor::Blue: return QColor(0, 0, level);
  case LedColor::Yellow: return QColor(level, level, 0);
  case LedColor::None: break;
  }
  return SystemButtonFace();
}

QRect LedWidget::FaceRect() const { return rect().adjusted(m_bevelInset, m_bevelInset, -m_bevelInset, -m_bevelInset); }

void LedWidget::SetBackGround(const QColor& color) {
  if (color == m_backGround) {
    return;
  }
  m_backGround = color;
  RepaintWhole();
}

void LedWidget::SetBevelOuter(BevelCut cut) {
  if (cut == m_bevelOuter) {
    return;
  }
  m_bevelOuter = cut;
  RecomputeBevelInset();
  RepaintWhole();
}

void LedWidget::SetBevelInner(BevelCut cut) {
  if (cut == m_bevelInner) {
    return;
  }
  m_bevelInner = cut;
  RecomputeBevelInset();
  RepaintWhole();
}

void LedWidget::SetBevelWidth(quint8 width) {
  if (width == m_bevelWidth) {
    return;
  }
  m_bevelWidth = width;
  RecomputeBevelInset();
  RepaintWhole();
}

void LedWidget::SetLEDColor(LedColor color) {
  if (color == m_ledColor) {
    return;
  }
  m_ledColor = color;
  RepaintFace();
}

void LedWidget::SetLEDOn(bool on) {
  if (on == m_ledOn) {
    return;
  }
  m_ledOn = on;
  RepaintFace();
}

void LedWidget::SetLEDType(LedShape type) {
  if (type == m_ledType) {
    return;
  }
  m_ledType = type;
  RepaintWhole();
}

void LedWidget::RecomputeBevelInset() {
  const int outer = m_bevelOuter != BevelCut::None ? m_bevelWidth : 0;
  const int inner = m_bevelInner != BevelCut::None ? m_bevelWidth : 0;
  m_bevelInset = static_cast<quint8>(outer + inner);
}

void LedWidget::RepaintWhole() { repaint(); }

void LedWidget::RepaintFace() {
  const QRect face = FaceRect();
  if (face.isValid()) {
    repaint(face);
  }
}

void LedWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  PaintLED(painter, event->rect().contains(rect()));
}

void LedWidget::PaintLED(QPainter& painter, bool whole) {
  QRect r = rect();
  const int d = width() / 6;
  if (whole) {
    PaintBevels(painter, r);
  }
  r.adjust(m_bevelInset, m_bevelInset, -m_bevelInset, -m_bevelInset);
  // The platform repaints the parent beneath every region this control is asked
  // to draw, so a face-only repaint fills the background around the face again;
  // the result looks as if the face alone had been drawn over the old picture.
  if (m_backGround != SystemWindow() && r.isValid()) {
    painter.fillRect(r, m_backGround);
  }
  if (!r.isValid()) {
    return;
  }

  painter.setBrush(FaceColor(m_ledColor, m_ledOn));
  if (m_ledType == LedShape::Round) {
    painter.setPen(QPen(m_ledOn ? kGrey : kSilver, 1));
    painter.drawEllipse(StrokeGeometry(r));

    // The upper-left half of a smaller ellipse, counter-clockwise from its
    // top-right corner point to its bottom-left one: a glint when lit, a shadow
    // when dark.
    const QRect arcBox = r.adjusted(d, d, -d, -d);
    if (arcBox.isValid()) {
      const double right = r.left() + r.width();
      const double bottom = r.top() + r.height();
      const int start = AngleOf(arcBox, right - d, r.top() + d);
      const int end = AngleOf(arcBox, r.left() + d, bottom - d);
      int span = end - start;
      if (span <= 0) {
        span += 360 * 16;
      }
      painter.setPen(QPen(m_ledOn ? kSilver : kGrey, 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawArc(StrokeGeometry(arcBox), start, span);
    }
    return;
  }

  // A square face sits in a one-pixel frame whose shading follows the inner
  // bevel (or, without one, the outer bevel).
  BevelCut cut = m_bevelInner;
  if (cut == BevelCut::None) {
    cut = m_bevelOuter == BevelCut::Lowered ? BevelCut::Lowered : BevelCut::Raised;
  }
  if (cut == BevelCut::Lowered) {
    Frame3D(painter, r, kWhite, kBlack, 1);
  } else if (cut == BevelCut::Raised) {
    Frame3D(painter, r, kBlack, kWhite, 1);
  }
  if (r.isValid()) {
    painter.fillRect(r, FaceColor(m_ledColor, m_ledOn));
  }
}

void LedWidget::PaintBevels(QPainter& painter, QRect rect) {
  for (const BevelCut cut : {m_bevelOuter, m_bevelInner}) {
    if (cut == BevelCut::None) {
      continue;
    }
    if (cut == BevelCut::Lowered) {
      Frame3D(painter, rect, SystemButtonShadow(), SystemButtonHighlight(), m_bevelWidth);
    } else {
      Frame3D(painter, rect, SystemButtonHighlight(), SystemButtonShadow(), m_bevelWidth);
    }
  }
}

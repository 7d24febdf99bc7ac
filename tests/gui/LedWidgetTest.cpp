/*
 * Checks how LedWidget paints by reading single pixels from its grabbed image. A parameterised
 * suite probes the face, outline, arc and bevels of the default 19×19 control for each shape,
 * colour and on state. The other tests cover a bevel-less 13×13 eye, square frames for each bevel
 * kind, lowered bevels, the inset arithmetic, a window-colour background that lets the parent
 * show, and the area each setter repaints.
 */
#include "gui/LedWidget.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

namespace {

// Grey and silver are the outline and arc colours of the round face, and they swap places when the
// LED turns on.
const QColor kGrey(128, 128, 128);
const QColor kSilver(192, 192, 192);
const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kSkin(112, 96, 73);

// toRgb brings every pixel to the same colour spec, so comparing colour names compares the actual
// values.
QColor PixelAt(const QImage& image, int x, int y) { return image.pixelColor(x, y).toRgb(); }

// Compares #AARRGGBB names, so alpha counts too and a failure prints both colours and the
// coordinates.
#define EXPECT_PIXEL(image, x, y, color)                                                     \
  EXPECT_EQ(PixelAt(image, x, y).name(QColor::HexArgb), QColor(color).name(QColor::HexArgb)) \
      << "at " << (x) << "," << (y)

// Records the rectangle of every paint event the control receives.
class PaintRecorder : public QObject {
public:
  QList<QRect> rects;

protected:
  // Always returns false, so each paint event still reaches the widget and is only recorded.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      rects.append(static_cast<QPaintEvent*>(event)->rect());
    }
    return false;
  }
};

// face is the expected face colour. For LedColor::None it is left invalid, and the test uses
// SystemButtonFace instead.
struct FaceRow {
  const char* name;
  LedShape type;
  LedColor color;
  bool on;
  QColor face;
};

class LEDFace : public ::testing::TestWithParam<FaceRow> {};

// A new control (19 by 19, both bevels raised and 1 wide) probed at the pixels
// that tell face, outline, arc and bevels apart.
TEST_P(LEDFace, PaintsFaceOutlineArcAndBevels) {
  const FaceRow& row = GetParam();
  LedWidget led;
  led.SetLEDType(row.type);
  led.SetLEDColor(row.color);
  led.SetLEDOn(row.on);
  ASSERT_EQ(led.size(), QSize(19, 19));
  // Two bevels of width 1 give an inset of 1 × 2 = 2.
  ASSERT_EQ(led.BevelInset(), 2);
  const QImage image = led.grab().toImage();
  const QColor face = row.color == LedColor::None ? led.SystemButtonFace() : row.face;

  // Outer and inner bevel: highlight at the top and left, shadow at the bottom and right.
  for (int ring = 0; ring < 2; ++ring) {
    EXPECT_PIXEL(image, 9, ring, led.SystemButtonHighlight());
    EXPECT_PIXEL(image, ring, 9, led.SystemButtonHighlight());
    EXPECT_PIXEL(image, 18 - ring, 9, led.SystemButtonShadow());
    EXPECT_PIXEL(image, 9, 18 - ring, led.SystemButtonShadow());
  }
  EXPECT_PIXEL(image, 9, 9, face);

  // With an inset of 2 the face square spans 2..16, which is 19 - 2·2 = 15 pixels. Its corners
  // (2,2) and (16,16) lie outside the ellipse.
  if (row.type == LedShape::Round) {
    // The ellipse fills the 15 by 15 square inside the bevels; its corners
    // show the background.
    EXPECT_PIXEL(image, 2, 2, led.BackGround());
    EXPECT_PIXEL(image, 16, 16, led.BackGround());
    const QColor outline = row.on ? kGrey : kSilver;
    EXPECT_PIXEL(image, 9, 2, outline);
    EXPECT_PIXEL(image, 2, 9, outline);
    EXPECT_PIXEL(image, 16, 9, outline);
    EXPECT_PIXEL(image, 9, 16, outline);
    // The arc, inset by 19 / 6 = 3, covers the upper-left half only.
    const QColor arc = row.on ? kSilver : kGrey;
    // Points on the upper-left quarter of the arc (9,5 and 5,9) are checked against points at the
    // same inset on the lower right (13,9 and 9,13), which show the face.
    EXPECT_PIXEL(image, 9, 5, arc);
    EXPECT_PIXEL(image, 5, 9, arc);
    EXPECT_PIXEL(image, 13, 9, face);
    EXPECT_PIXEL(image, 9, 13, face);
  } else {
    // A raised inner bevel puts the square face in a black-over-white frame.
    EXPECT_PIXEL(image, 9, 2, kBlack);
    EXPECT_PIXEL(image, 2, 9, kBlack);
    EXPECT_PIXEL(image, 16, 9, kWhite);
    EXPECT_PIXEL(image, 9, 16, kWhite);
    EXPECT_PIXEL(image, 3, 3, face);
    EXPECT_PIXEL(image, 15, 15, face);
  }
}

// The lambda returns each row's name, which becomes the instance name, such as
// Faces/LEDFace.RoundRedLit.
INSTANTIATE_TEST_SUITE_P(
    Faces, LEDFace,
    ::testing::Values(FaceRow{"RoundRedDark", LedShape::Round, LedColor::Red, false, QColor(128, 0, 0)},
                      FaceRow{"RoundRedLit", LedShape::Round, LedColor::Red, true, QColor(255, 0, 0)},
                      FaceRow{"RoundGreenLit", LedShape::Round, LedColor::Green, true, QColor(0, 255, 0)},
                      FaceRow{"RoundBlueDark", LedShape::Round, LedColor::Blue, false, QColor(0, 0, 128)},
                      FaceRow{"RoundYellowLit", LedShape::Round, LedColor::Yellow, true, QColor(255, 255, 0)},
                      FaceRow{"RoundNoneLit", LedShape::Round, LedColor::None, true, QColor()},
                      FaceRow{"RoundNoneDark", LedShape::Round, LedColor::None, false, QColor()},
                      FaceRow{"SquareGreenDark", LedShape::Rect, LedColor::Green, false, QColor(0, 128, 0)},
                      FaceRow{"SquareYellowLit", LedShape::Rect, LedColor::Yellow, true, QColor(255, 255, 0)}),
    [](const ::testing::TestParamInfo<FaceRow>& param) { return std::string(param.param.name); });

// With no bevels the inset is 0, so the ellipse touches the control's edges at the midpoint 6, and
// the corners show the kSkin background.
TEST(LEDPaint, EyeOfTheMainWindowFillsTheWholeControl) {
  LedWidget eye;
  eye.resize(13, 13);
  eye.SetBevelOuter(BevelCut::None);
  eye.SetBevelInner(BevelCut::None);
  eye.SetBackGround(kSkin);
  ASSERT_EQ(eye.BevelInset(), 0);
  for (const bool on : {false, true}) {
    eye.SetLEDOn(on);
    const QImage image = eye.grab().toImage();
    EXPECT_PIXEL(image, 0, 0, kSkin);
    EXPECT_PIXEL(image, 12, 12, kSkin);
    EXPECT_PIXEL(image, 6, 0, on ? kGrey : kSilver);
    EXPECT_PIXEL(image, 0, 6, on ? kGrey : kSilver);
    EXPECT_PIXEL(image, 12, 6, on ? kGrey : kSilver);
    EXPECT_PIXEL(image, 6, 2, on ? kSilver : kGrey); // the arc, inset by 13 / 6 = 2
    // No colour is set here, so the default is red: 128,0,0 when dark and 255,0,0 when lit.
    EXPECT_PIXEL(image, 6, 6, on ? QColor(255, 0, 0) : QColor(128, 0, 0));
  }
}

TEST(LEDPaint, SquareFaceFrameFollowsTheBevels) {
  struct Row {
    BevelCut outer;
    BevelCut inner;
    QColor topLeft; // invalid: no frame
  };
  // Raised gives black top-left, Lowered white, and Space no frame. None/None gives black, the
  // same as Raised. With a single bevel the inset is 1, and with none it is 0.
  for (const Row& row : {Row{BevelCut::None, BevelCut::Lowered, kWhite}, Row{BevelCut::None, BevelCut::Raised, kBlack},
                         Row{BevelCut::None, BevelCut::Space, QColor()}, Row{BevelCut::Lowered, BevelCut::None, kWhite},
                         Row{BevelCut::Raised, BevelCut::None, kBlack}, Row{BevelCut::None, BevelCut::None, kBlack}}) {
    LedWidget led;
    led.SetLEDType(LedShape::Rect);
    led.SetBevelOuter(row.outer);
    led.SetBevelInner(row.inner);
    led.SetLEDOn(true);
    const QImage image = led.grab().toImage();
    const int inset = led.BevelInset();
    // The far frame edge mirrors the inset in the 19-pixel control, for example 18 - 1 = 17 with
    // one bevel of width 1.
    const int far = 18 - inset;
    if (row.topLeft.isValid()) {
      const QColor bottomRight = row.topLeft == kWhite ? kBlack : kWhite;
      EXPECT_PIXEL(image, 9, inset, row.topLeft);
      EXPECT_PIXEL(image, inset, 9, row.topLeft);
      EXPECT_PIXEL(image, far, 9, bottomRight);
      EXPECT_PIXEL(image, 9, far, bottomRight);
    } else {
      // With Space the red face runs right up to the inset edges, so no frame is drawn.
      EXPECT_PIXEL(image, 9, inset, QColor(255, 0, 0));
      EXPECT_PIXEL(image, far, 9, QColor(255, 0, 0));
    }
  }
}

TEST(LEDPaint, LoweredBevelsSwapHighlightAndShadow) {
  LedWidget led;
  led.SetBevelOuter(BevelCut::Lowered);
  led.SetBevelInner(BevelCut::Space); // drawn like a raised bevel
  led.SetBevelWidth(2);
  // Two bevels of width 2 give 2 × 2 = 4.
  ASSERT_EQ(led.BevelInset(), 4);
  const QImage image = led.grab().toImage();
  // Rows 0–1 are the lowered outer bevel, with shadow on top and highlight at the bottom. Rows 2–3
  // are the inner Space bevel, with highlight on top and shadow at row 16.
  EXPECT_PIXEL(image, 9, 0, led.SystemButtonShadow());
  EXPECT_PIXEL(image, 9, 1, led.SystemButtonShadow());
  EXPECT_PIXEL(image, 9, 18, led.SystemButtonHighlight());
  EXPECT_PIXEL(image, 9, 2, led.SystemButtonHighlight());
  EXPECT_PIXEL(image, 9, 3, led.SystemButtonHighlight());
  EXPECT_PIXEL(image, 9, 16, led.SystemButtonShadow());
  // (4,4) is the corner of the face square, outside the round face, so it shows the background.
  EXPECT_PIXEL(image, 4, 4, led.BackGround());
}

// The inset is the bevel width times the number of bevels that are not None, and Space counts as
// one. A width of 3 gives 6, leaving a face of 19 - 2·6 = 7.
TEST(LEDPaint, BevelInsetFollowsTheBevelSetters) {
  LedWidget led;
  EXPECT_EQ(led.BevelInset(), 2);
  led.SetBevelWidth(3);
  EXPECT_EQ(led.BevelInset(), 6);
  EXPECT_EQ(led.FaceRect(), QRect(6, 6, 7, 7));
  led.SetBevelOuter(BevelCut::None);
  EXPECT_EQ(led.BevelInset(), 3);
  led.SetBevelInner(BevelCut::Space);
  EXPECT_EQ(led.BevelInset(), 3);
  led.SetBevelInner(BevelCut::None);
  EXPECT_EQ(led.BevelInset(), 0);
}

// With the system window colour as background nothing is filled around the
// face: the parent's own background shows in the corners.
TEST(LEDPaint, WindowColourBackgroundLeavesTheParentVisible) {
  QWidget parent;
  parent.resize(40, 40);
  parent.setAutoFillBackground(true);
  QPalette palette = parent.palette();
  palette.setColor(QPalette::Window, QColor(255, 0, 255));
  parent.setPalette(palette);
  auto* led = new LedWidget(&parent);
  led->move(10, 10);
  led->SetBackGround(led->SystemWindow());
  const QImage image = parent.grab().toImage();
  // The parent's magenta shows through. (12,12) in the parent is (2,2) in the LED, a corner
  // outside the ellipse, and (19,19) is the LED's dark red centre.
  EXPECT_PIXEL(image, 12, 12, QColor(255, 0, 255));
  EXPECT_PIXEL(image, 19, 19, QColor(128, 0, 0));
  EXPECT_PIXEL(image, 19, 12, kSilver); // the face keeps its place inside the bevels
}

// Setters repaint at once: the face alone for LEDOn and LEDColor, the whole
// control for the rest, and nothing at all for an unchanged value.
TEST(LEDPaint, SettersRepaintOnlyWhatChanged) {
  LedWidget led;
  led.show();
  // The control is shown, exposed and its events flushed, so its first paint happens before the
  // recorder is installed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&led));
  QCoreApplication::processEvents();
  PaintRecorder recorder;
  led.installEventFilter(&recorder);
  // This is the face area for the default inset of 2: 15 = 19 - 2·2.
  const QRect face(2, 2, 15, 15);

  led.SetLEDOn(true);
  // The paint event is already recorded when the setter returns, so the repaint happens at once
  // rather than being queued.
  EXPECT_EQ(recorder.rects, QList<QRect>{face});
  recorder.rects.clear();
  led.SetLEDColor(LedColor::Green);
  EXPECT_EQ(recorder.rects, QList<QRect>{face});
  recorder.rects.clear();

  // Every value here equals the current one, including the background read back from the control,
  // so none of these calls paints.
  led.SetLEDOn(true);
  led.SetLEDColor(LedColor::Green);
  led.SetBevelWidth(1);
  led.SetBevelOuter(BevelCut::Raised);
  led.SetBevelInner(BevelCut::Raised);
  led.SetLEDType(LedShape::Round);
  led.SetBackGround(led.BackGround());
  EXPECT_TRUE(recorder.rects.isEmpty());

  const QRect whole(0, 0, 19, 19);
  led.SetBevelWidth(2);
  led.SetBevelOuter(BevelCut::Lowered);
  led.SetBevelInner(BevelCut::None);
  led.SetLEDType(LedShape::Rect);
  led.SetBackGround(QColor(1, 2, 3));
  // Five changes give five whole-control paints, one for each setter.
  EXPECT_EQ(recorder.rects, QList<QRect>({whole, whole, whole, whole, whole}));
  led.removeEventFilter(&recorder);

  // What the face-only repaint left on screen is the picture of the whole control.
  led.SetLEDType(LedShape::Round);
  led.SetLEDOn(false);
  QCoreApplication::processEvents();
  // Both images are converted to RGB32, so differences in format or alpha between a screen grab
  // and a widget grab do not count.
  const QImage onScreen = led.screen()->grabWindow(led.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  const QImage whole_ = led.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(onScreen.size(), whole_.size());
  EXPECT_EQ(onScreen, whole_);
}

} // namespace

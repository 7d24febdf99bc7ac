#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

// The platform's bevel kinds: no bevel, sunk, raised, or a gap without lines
// (drawn like raised where a bevel frame is asked for).
enum class BevelCut { None, Lowered, Raised, Space };
enum class LedShape { Round = 0, Rect = 1 };
// LedColor::None paints the face in the button-face colour, lit or dark.
enum class LedColor { Red = 0, Green = 1, Blue = 2, Yellow = 3, None = 4 };

// One signal lamp: a round or square face in one of four colours, lit or dark,
// inside up to two bevels, on a background colour of its own. It paints without
// antialiasing, pixel for pixel, on its parent's surface: it has no background
// of its own, so where it does not paint (BackGround set to the system window
// colour) the parent shows through.
//
// Every setter does nothing for the value already stored. A change is drawn at
// once with repaint(), not update(), so the lamp visibly changes in the middle of
// a long tick: LEDOn and LEDColor repaint the face only (the rectangle inside the
// bevels), the other properties the whole control.
class LedWidget : public QWidget {
  Q_OBJECT
public:
  explicit LedWidget(QWidget* parent = nullptr);

  QColor BackGround() const { return m_backGround; }
  BevelCut BevelOuter() const { return m_bevelOuter; }
  BevelCut BevelInner() const { return m_bevelInner; }
  quint8 BevelWidth() const { return m_bevelWidth; }
  // Width of both bevels together: what the face is inset by.
  quint8 BevelInset() const { return m_bevelInset; }
  LedColor LEDColor() const { return m_ledColor; }
  bool LEDOn() const { return m_ledOn; }
  LedShape LEDType() const { return m_ledType; }

  void SetBackGround(const QColor& color);
  void SetBevelOuter(BevelCut cut);
  void SetBevelInner(BevelCut cut);
  void SetBevelWidth(quint8 width);
  void SetLEDColor(LedColor color);
  void SetLEDOn(bool on);
  void SetLEDType(LedShape type);

  // The brush of the face for a colour, lit or dark.
  QColor FaceColor(LedColor color, bool on) const;
  // The system colours the control speaks of, from its palette: the default
  // background and the LedColor::None face; the "window" colour that means "do not fill";
  // and the two colours of a bevel.
  QColor SystemButtonFace() const { return palette().color(QPalette::Button); }
  QColor SystemWindow() const { return palette().color(QPalette::Base); }
  QColor SystemButtonHighlight() const { return palette().color(QPalette::Light); }
  QColor SystemButtonShadow() const { return palette().color(QPalette::Dark); }

  // The rectangle of the face: the client rectangle inside the bevels.
  QRect FaceRect() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void PaintLED(QPainter& painter, bool whole);
  void PaintBevels(QPainter& painter, QRect rect);
  void RecomputeBevelInset();
  void RepaintWhole();
  void RepaintFace();

  QColor m_backGround;
  BevelCut m_bevelOuter = BevelCut::Raised;
  BevelCut m_bevelInner = BevelCut::Raised;
  quint8 m_bevelWidth = 1;
  quint8 m_bevelInset = 2;
  LedColor m_ledColor = LedColor::Red;
  bool m_ledOn = false;
  LedShape m_ledType = LedShape::Round;
};

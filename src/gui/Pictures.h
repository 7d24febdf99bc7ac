#pragma once

#include "watch/LogState.h"

#include <QColor>
#include <QIcon>
#include <QImage>

#include <functional>

// The window's pictures, drawn in code so that every size is sharp and nothing
// has to be shipped beside the program. data/make_pictures.sh writes the program
// icon through the same code into the PNG files that are installed for the desktop.
namespace pictures {

// The skin of the head around the eyes; the eyes' background is the same colour,
// so their corners melt into the face.
inline const QColor kSkin(112, 96, 73);

// Sizes fixed by the window.
constexpr int kHeadWidth = 96;
constexpr int kHeadHeight = 244;
constexpr int kStatusSize = 16;

// Every picture is drawn for a device pixel ratio (scale): the image has that
// many pixels per logical pixel and says so, so that it stays sharp on a
// high-density screen.

// The banner across the top of the main window.
QImage Banner(int width, int height, qreal scale = 1.0);
// The head on the right of the main window, on a transparent ground. The eyes
// are left as plain skin at 40/36 and 60/37 (13 by 13): the LED controls sit there.
QImage Head(qreal scale = 1.0);
// The five state pictures in the order of the log states: Ok, Error, Startup,
// Shutdown, Deleted.
QImage Status(LogState state, qreal scale = 1.0);

enum class Glyph { Options, Tray, Clear, About };
// The 16 by 16 picture of a button.
QImage ButtonGlyph(Glyph glyph, qreal scale = 1.0);

// An icon holding a picture at the plain and the double pixel density.
QIcon TwoDensities(const std::function<QImage(qreal scale)>& draw);

// The program icon at one size (square), and as an icon of several sizes.
QImage ProgramIconImage(int size);
QIcon ProgramIcon();

} // namespace pictures

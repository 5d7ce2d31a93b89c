#pragma once

#include <QColor>
#include <QFont>

class QApplication;
class QPalette;
class QWidget;

namespace wick::theme {

// The operator window is dark: every colour and text style of its views comes from here, so the
// monitors, the inspector, the strip and the sheets agree on one look.

// The window's ground: white at level 0.08.
QColor windowBackground();
// Status lines, captions and counters: white at 55 %.
QColor secondaryText();
QColor primaryText();
// The chosen insertion point, the item in Preview, a drop target under the pointer, blocked content.
QColor orange();
// The item on the output.
QColor red();
// The heading of the private presenter notes.
QColor green();
// The header's ground: white at 2.5 % over the window's.
QColor headerBackground();
// The development banner's ground: black at 25 %.
QColor bannerBackground();
// The ring around the control with the keyboard focus: a blue that stands out on the dark
// controls and on the orange Take Preview alike.
QColor focusRing();

// Text styles in logical pixels, so that one point of the original layout is one pixel here on any
// screen density (a point size would assume 96 dpi).
enum class TextStyle {
    largeTitle, // 26
    title2, // 17
    title3, // 15
    headline, // 13, bold
    body, // 13
    callout, // 12
    caption, // 10
    caption2, // 10, medium
    system9, // 9
    smallControl, // 11: the small buttons of a row of small controls
};
QFont font(TextStyle style);

// Draws WIDGET's text (its window and text roles) in COLOUR, as the secondary style and the accents ask.
void setTextColour(QWidget& widget, const QColor& colour);
// Gives WIDGET the text style and, for its text, COLOUR (the primary text colour when invalid).
void style(QWidget& widget, TextStyle textStyle, const QColor& colour = {});

// The dark palette for the Fusion style; it reaches the sheets and dialogs too.
QPalette darkPalette();
// Fusion with the dark palette and the focus ring, set once on the application before the first
// window.
void apply(QApplication& application);

} // namespace wick::theme

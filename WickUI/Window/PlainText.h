#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// Texts from outside (a remote deck's title, a file or slide name) in the places where Qt
// guesses rich text from the text itself, and would then draw the tags, pictures or links the
// text names instead of the text.
namespace wick {

// A tooltip that shows TEXT exactly, markup and all (tooltips have no text format of their own);
// empty for an empty text, so that no tooltip shows.
QString plainToolTip(const QString& text);

// Gives WIDGET the tooltip TEXT shown exactly, and the same text as its accessible description: a
// screen reader takes a widget's tooltip for its description, and would read this one's markup.
void setPlainToolTip(QWidget& widget, const QString& text);

// Draws the box's informative text as it stands: only the main text follows the box's format.
void keepInformativeTextPlain(QMessageBox& box);

} // namespace wick

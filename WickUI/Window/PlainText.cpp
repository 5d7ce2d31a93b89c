#include "WickUI/Window/PlainText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QWidget>

namespace wick {

QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return {};
    // Escaped inside a paragraph, so Qt takes it for rich text and draws every character; the
    // white space kept as it is, like a plain tooltip's.
    return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

void setPlainToolTip(QWidget& widget, const QString& text)
{
    widget.setToolTip(plainToolTip(text));
    widget.setAccessibleDescription(text);
}

void keepInformativeTextPlain(QMessageBox& box)
{
    // The label exists once an informative text was set; Qt names it for this kind of lookup.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

} // namespace wick

#pragma once

#include <QString>
#include <QTextDocument>

// The characters Qt draws for TEXT shown in FORMAT (a tooltip is always AutoText): what an
// operator reads, so a test can tell a title shown as it stands from one read as markup.
namespace wick::test {

inline QString shownText(const QString& text, Qt::TextFormat format = Qt::AutoText)
{
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

} // namespace wick::test

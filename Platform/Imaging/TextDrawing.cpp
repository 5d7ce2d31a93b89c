/*
 * Turns every line-break form into one line separator, lays the text out line by line with word
 * wrapping until a line would overflow the rectangle's height, and reports how many lines fit and
 * their height; measure stops there, while draw also paints exactly those lines from the
 * rectangle's top-left in the given colour.
 */
#include "Platform/Imaging/TextDrawing.h"

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

namespace wick::platform::TextDrawing {

namespace {

QString withLineSeparators(QString text)
{
    // The CRLF pair goes first so that it becomes one separator, not two.
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(u'\r', QChar::LineSeparator);
    text.replace(u'\n', QChar::LineSeparator);
    text.replace(QChar::ParagraphSeparator, QChar::LineSeparator);
    return text;
}

// Lays TEXT out in LAYOUT and returns how many lines fit wholly within the rectangle's height.
Layout layOut(QTextLayout& layout, const QRectF& rect)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(Qt::AlignLeading);
    option.setTextDirection(Qt::LayoutDirectionAuto);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);

    Layout result;
    double y = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        // A negative width is clamped to zero.
        line.setLineWidth(std::max(0.0, rect.width()));
        line.setPosition(QPointF(0, y));
        // The overflowing line is created and positioned but not counted, so draw skips it. For
        // example, with a height of 40 and lines of 18: 18, then 36, then 54 > 40, which gives 2
        // lines and a height of 36.
        if (y + line.height() > rect.height())
            break;
        y += line.height();
        ++result.lines;
    }
    layout.endLayout();
    result.height = y;
    return result;
}

} // namespace

Layout measure(const QString& text, const QFont& font, const QRectF& rect, QPaintDevice* device)
{
    QTextLayout layout(withLineSeparators(text), font, device);
    return layOut(layout, rect);
}

Layout draw(QPainter& painter, const QString& text, const QFont& font, const QColor& colour, const QRectF& rect)
{
    QTextLayout layout(withLineSeparators(text), font, painter.device());
    const Layout result = layOut(layout, rect);
    // Saved and restored so that the caller's pen survives.
    painter.save();
    painter.setPen(colour);
    for (int i = 0; i < result.lines; ++i)
        layout.lineAt(i).draw(&painter, rect.topLeft());
    painter.restore();
    return result;
}

} // namespace wick::platform::TextDrawing


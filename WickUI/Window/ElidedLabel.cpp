/*
 * Lays out the label's text with QTextLayout at a given width, wrapping at word boundaries or
 * anywhere. It stops at the line cap, where the last allowed line takes all the remaining text,
 * elided to the width. shownLines is the only source of lines: heightForWidth counts them for the
 * layout and paintEvent draws them. setText and font changes call updateGeometry and update, so
 * both are asked again.
 */
#include "WickUI/Window/ElidedLabel.h"

#include <QAccessible>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>

namespace wick {

// A cap of zero or less becomes 1, so shownLines reaches its last-line branch on the very first
// line.
ElidedLabel::ElidedLabel(int maximumLines, QWidget* parent)
    : QWidget(parent), m_maximumLines(qMax(1, maximumLines))
{
    // Height-for-width lets a layout ask heightForWidth, so the label gets as many line heights as
    // the wrapped text needs at the offered width, up to the cap.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(QString());
}

void ElidedLabel::setText(const QString& text)
{
    // Setting the same text again returns early. No NameChanged is announced and no relayout
    // happens for a repeated sentence.
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    // Frequently updated text: the screen reader learns of each new sentence.
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
    updateGeometry();
    update();
}

QStringList ElidedLabel::shownLines(int width) const
{
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return lines;
    const QFontMetrics metrics(font());
    // Explicit line breaks count like wrapped ones.
    QString text = m_text;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == m_maximumLines - 1) {
            // The last line allowed takes the rest of the text, elided.
            QString rest = text.mid(line.textStart());
            // This is true only when text goes on past this line's own wrapped span. Otherwise the
            // rest fits and is shown trimmed, without an ellipsis.
            const bool more = line.textStart() + line.textLength() < text.size();
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines.append(more ? metrics.elidedText(rest, Qt::ElideRight, width)
                              : rest.trimmed());
            break;
        }
        // An explicit break's separator ends the line's span and is dropped before trimming.
        lines.append(text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed());
    }
    layout.endLayout();
    return lines;
}

int ElidedLabel::heightForWidth(int width) const
{
    // An empty text or a zero width still reserves one line height.
    const int count = qMax<qsizetype>(1, shownLines(width).size());
    return count * QFontMetrics(font()).lineSpacing();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The preferred width is the text's unwrapped width, capped at 600 pixels. The height is what
    // wrapping at that width needs.
    const int wide = qMin(metrics.horizontalAdvance(m_text), 600);
    return {wide, heightForWidth(qMax(wide, 1))};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // The label may shrink to zero width, but never below one line.
    return {0, QFontMetrics(font()).lineSpacing()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QFontMetrics metrics(font());
    int y = metrics.ascent();
    for (const QString& line : shownLines(width())) {
        const Qt::Alignment align = QGuiApplication::isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft;
        // Each line gets a box one line spacing tall whose top is the running baseline less the
        // ascent.
        painter.drawText(QRect(0, y - metrics.ascent(), width(), metrics.lineSpacing()), int(align | Qt::AlignTop), line);
        y += metrics.lineSpacing();
    }
}

void ElidedLabel::changeEvent(QEvent* event)
{
    // A new font changes every line's width and spacing, so geometry and painting are redone.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace wick

/*
 * Keeps a word-wrapped plain-text QLabel from growing past m_lines line spacings plus its top and
 * bottom contents margins. The cap is recomputed from the font at construction and after every
 * font change. Text beyond the cap is cut off by the maximum height, not elided.
 */
#include "WickUI/Window/LineLimitedLabel.h"

#include <QEvent>

namespace wick {

LineLimitedLabel::LineLimitedLabel(int lines, QWidget* parent) : QLabel(parent), m_lines(lines)
{
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    capHeight();
}

void LineLimitedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        capHeight();
}

void LineLimitedLabel::capHeight()
{
    const QFontMetrics metrics(font());
    setMaximumHeight(metrics.lineSpacing() * m_lines + contentsMargins().top() + contentsMargins().bottom());
}

} // namespace wick

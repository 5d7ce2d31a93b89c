#include "WickUI/Window/NativeOutputStatus.h"

#include "WickUI/Movie/NativeMovieOutput.h"
#include "WickUI/Window/Theme.h"

namespace wick {

NativeOutputStatus::NativeOutputStatus(NativeMovieOutput* output, QWidget* parent) : QLabel(parent), m_output(output)
{
    setTextFormat(Qt::PlainText);
    setFont(theme::font(theme::TextStyle::caption2));
    theme::setTextColour(*this, theme::secondaryText());
    setAccessibleName(QStringLiteral("Native movie output dimensions and separate network limitations"));
    // Its three lines keep their room while no movie plays, so the OUTPUT picture above keeps its
    // size when one starts (the window's smallest size is measured with them).
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    setMinimumHeight(fontMetrics().boundingRect(QRect(0, 0, 4096, 4096), Qt::AlignLeft, QStringLiteral("X\nX\nX")).height()
                     + contentsMargins().top() + contentsMargins().bottom() + 2 * margin());
    using Output = NativeMovieOutput;
    for (auto signal : {&Output::keyChanged, &Output::sourceWidthChanged, &Output::sourceHeightChanged,
                        &Output::decodedWidthChanged, &Output::decodedHeightChanged, &Output::cleanPixelWidthChanged,
                        &Output::cleanPixelHeightChanged, &Output::cleanReadyChanged})
        connect(output, signal, this, &NativeOutputStatus::refresh);
    refresh();
}

QString NativeOutputStatus::describe(const NativeMovieOutput& output)
{
    // The last line describes the loopback page's movie frames, not the paired feed.
    return QStringLiteral("Native source %1 \u00D7 %2 \u00B7 decoded %3 \u00D7 %4\n"
                          "Clean window surface %5 \u00D7 %6 pixels \u00B7 %7\n"
                          "Network movie output: 1280 \u00D7 720 maximum, 15 frames/second \u00B7 sound off")
        .arg(output.sourceWidth())
        .arg(output.sourceHeight())
        .arg(output.decodedWidth())
        .arg(output.decodedHeight())
        .arg(output.cleanPixelWidth())
        .arg(output.cleanPixelHeight())
        .arg(output.cleanReady() ? QStringLiteral("ready") : QStringLiteral("not yet ready"));
}

void NativeOutputStatus::refresh()
{
    if (!m_output || !m_output->key()) {
        hide();
        return;
    }
    setText(describe(*m_output));
    // A status made without a parent is not a window of its own: the layout that takes it shows it.
    if (parentWidget())
        show();
}

} // namespace wick

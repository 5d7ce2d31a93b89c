/*
 * Holds the dark look's colours, fonts and palette as free functions that build a fresh value on
 * each call, so callers share no state. font starts from the application font and changes only its
 * pixel size and weight. style and setTextColour apply these to one widget. apply installs the
 * Fusion style, the dark palette and the focus ring on the whole application, so it must run
 * before windows are built for them to inherit the palette.
 */
#include "WickUI/Window/Theme.h"

#include "WickUI/Window/FocusRing.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace wick::theme {

QColor windowBackground()
{
    return QColor::fromRgbF(0.08f, 0.08f, 0.08f);
}

QColor secondaryText()
{
    return QColor::fromRgbF(1, 1, 1, 0.55f);
}

QColor primaryText()
{
    return QColor::fromRgbF(1, 1, 1, 0.92f);
}

QColor orange()
{
    return QColor(255, 159, 10);
}

QColor red()
{
    return QColor(255, 69, 58);
}

QColor green()
{
    return QColor(48, 209, 88);
}

QColor headerBackground()
{
    // White at 2.5 % laid over the window's ground, as one opaque colour so that children need
    // not paint through.
    const QColor ground = windowBackground();
    // Blends white over the ground channel by channel. The ground is grey, so red stands for all
    // three: 0.08 + 0.92 × 0.025 = 0.103.
    const float level = ground.redF() + (1.0f - ground.redF()) * 0.025f;
    return QColor::fromRgbF(level, level, level);
}

QColor bannerBackground()
{
    return QColor::fromRgbF(0, 0, 0, 0.25f);
}

QColor focusRing()
{
    return QColor(64, 156, 255);
}

QFont font(TextStyle style)
{
    // Starting from the application font keeps its family; only the size and, for some styles, the
    // weight change.
    QFont font = QApplication::font();
    // 13 stays as the size if a style not listed below is ever passed.
    int pixels = 13;
    switch (style) {
    case TextStyle::largeTitle:
        pixels = 26;
        break;
    case TextStyle::title2:
        pixels = 17;
        break;
    case TextStyle::title3:
        pixels = 15;
        break;
    case TextStyle::headline:
        pixels = 13;
        font.setWeight(QFont::Bold);
        break;
    case TextStyle::body:
        pixels = 13;
        break;
    case TextStyle::callout:
        pixels = 12;
        break;
    case TextStyle::caption:
        pixels = 10;
        break;
    case TextStyle::caption2:
        pixels = 10;
        font.setWeight(QFont::Medium);
        break;
    case TextStyle::system9:
        pixels = 9;
        break;
    case TextStyle::smallControl:
        pixels = 11;
        break;
    }
    font.setPixelSize(pixels);
    return font;
}

void style(QWidget& widget, TextStyle textStyle, const QColor& colour)
{
    widget.setFont(font(textStyle));
    // An invalid colour, the default, leaves the widget's inherited text colour in place.
    if (colour.isValid())
        setTextColour(widget, colour);
}

void setTextColour(QWidget& widget, const QColor& colour)
{
    // Starts from the widget's own palette so that any roles it already has are kept.
    QPalette palette = widget.palette();
    // Disabled text keeps the palette's dimmed colour.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Active, role, colour);
        palette.setColor(QPalette::Inactive, role, colour);
    }
    widget.setPalette(palette);
}

QPalette darkPalette()
{
    // setColor without a colour group sets every group, so each role below applies to the active,
    // inactive and disabled states alike.
    QPalette palette;
    const QColor ground = windowBackground();
    const QColor text = primaryText();
    const QColor base = QColor::fromRgbF(0.12f, 0.12f, 0.12f);
    const QColor button = QColor::fromRgbF(0.20f, 0.20f, 0.20f);
    const QColor disabledText = QColor::fromRgbF(1, 1, 1, 0.30f);
    palette.setColor(QPalette::Window, ground);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, button);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, secondaryText());
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, red());
    palette.setColor(QPalette::Link, QColor(10, 132, 255));
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, QColor::fromRgbF(0.30f, 0.30f, 0.30f));
    palette.setColor(QPalette::Midlight, QColor::fromRgbF(0.25f, 0.25f, 0.25f));
    palette.setColor(QPalette::Mid, QColor::fromRgbF(0.16f, 0.16f, 0.16f));
    palette.setColor(QPalette::Dark, QColor::fromRgbF(0.05f, 0.05f, 0.05f));
    palette.setColor(QPalette::Shadow, Qt::black);
    // This has to come after the calls above, which would otherwise overwrite the disabled text
    // colour.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

void apply(QApplication& application)
{
    // Fusion draws with the palette's colours, which is why the dark palette set next shows
    // through.
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    application.setPalette(darkPalette());
    FocusRing::install(application);
}

} // namespace wick::theme

/*
 * Builds the small widgets the Google sheet shares: labels styled from the theme, buttons that
 * never act as a dialog default, left-aligned rows, and combo-box helpers that fill or position a
 * picker with its signals blocked, so that the model's value is shown without reporting a choice.
 * Panel places its children in a padded column and paints its own rounded, translucent background
 * instead of a frame.
 */
#include "WickUI/Google/SheetText.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace wick::sheet {

namespace {

constexpr int kPanelInset = 12;
constexpr int kPanelSpacing = 10;
constexpr qreal kPanelRadius = 8;

} // namespace

QColor mint()
{
    return QColor(102, 212, 207);
}

void setColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// The font comes from the theme style, with bold added on top when asked. Plain-text format keeps
// any markup in WORDS from being interpreted. No text interaction means the label takes neither
// focus nor selection. Without COLOUR the label keeps the WindowText colour of the palette it
// inherits.
QLabel* text(const QString& words, theme::TextStyle style, QWidget* parent, std::optional<QColor> colour, bool bold)
{
    auto* label = new QLabel(words, parent);
    QFont font = theme::font(style);
    if (bold)
        font.setBold(true);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    if (colour)
        setColour(label, *colour);
    return label;
}

QPushButton* button(const QString& title, QWidget* parent)
{
    auto* result = new QPushButton(title, parent);
    // An auto-default button in a dialog becomes the default once it has focus, and Return would
    // then press it.
    result->setAutoDefault(false);
    return result;
}

QPushButton* destructiveButton(const QString& title, QWidget* parent)
{
    QPushButton* result = button(title, parent);
    QPalette palette = result->palette();
    // Setting both the Active and Inactive groups keeps the text red when the window loses focus;
    // the Disabled group is left as it is, so a disabled button still looks disabled.
    palette.setColor(QPalette::Active, QPalette::ButtonText, theme::red());
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, theme::red());
    result->setPalette(palette);
    return result;
}

QHBoxLayout* row()
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return layout;
}

QHBoxLayout* row(std::initializer_list<QWidget*> widgets)
{
    QHBoxLayout* layout = row();
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    // The trailing stretch takes the spare width, which keeps the widgets at the left.
    layout->addStretch(1);
    return layout;
}

void setRows(QComboBox* picker, const QList<std::pair<QString, QVariant>>& rows)
{
    // The blocker keeps clear() and addItem() from emitting index changes, because refilling can
    // move the current row as well.
    const QSignalBlocker quiet(picker);
    picker->clear();
    for (const auto& [label, tag] : rows)
        picker->addItem(label, tag);
}

void showRow(QComboBox* picker, const QVariant& tag, int fallback)
{
    // An invalid tag is never searched for. For example, a tag with no matching row and a FALLBACK
    // of -1 leaves no row shown.
    const int found = tag.isValid() ? picker->findData(tag) : -1;
    const int shown = found >= 0 ? found : fallback;
    if (picker->currentIndex() != shown) {
        const QSignalBlocker quiet(picker);
        picker->setCurrentIndex(shown);
    }
}

Panel::Panel(QWidget* parent) : QFrame(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPanelInset, kPanelInset, kPanelInset, kPanelInset);
    column->setSpacing(kPanelSpacing);
}

// Only the rounded fill is drawn; QFrame's own painting is skipped, so no frame line appears.
// Antialiasing smooths the curved corners.
void Panel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kPanelRadius, kPanelRadius);
    painter.fillPath(shape, QColor(255, 255, 255, 10));
}

} // namespace wick::sheet

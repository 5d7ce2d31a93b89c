#pragma once

#include "WickUI/Window/Theme.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>

#include <optional>

class QHBoxLayout;
class QPushButton;

namespace wick {

// The building blocks the Google sheet's parts share: wrapped texts in one of the theme's styles
// and colours, button rows, and the rounded panel of the mode sections.
namespace sheet {

// The heading colour of the offline section.
QColor mint();

// A text that wraps at the width it is given; COLOUR defaults to the primary text.
QLabel* text(const QString& words, theme::TextStyle style, QWidget* parent,
             std::optional<QColor> colour = std::nullopt, bool bold = false);
void setColour(QLabel* label, const QColor& colour);

QPushButton* button(const QString& title, QWidget* parent);
// A destructive button: red text.
QPushButton* destructiveButton(const QString& title, QWidget* parent);
// A left-aligned row of widgets, with no margins.
QHBoxLayout* row();

// A mode section's panel: white at 4 % over the sheet, corners of radius 8, a standard inset and
// 10 pixels between its children, which are added to its column.
class Panel : public QFrame {
public:
    explicit Panel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace sheet

} // namespace wick

#pragma once

#include "WickUI/Window/Theme.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <utility>

#include <optional>

class QComboBox;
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
// A left-aligned row, with no margins; with WIDGETS in it, followed by a stretch.
QHBoxLayout* row();
QHBoxLayout* row(std::initializer_list<QWidget*> widgets);

// A picker's rows replaced, and the row tagged TAG shown (FALLBACK when none is), without
// reporting a choice: the model's value is shown, not chosen again.
void setRows(QComboBox* picker, const QList<std::pair<QString, QVariant>>& rows);
void showRow(QComboBox* picker, const QVariant& tag, int fallback);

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

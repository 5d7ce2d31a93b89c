#pragma once

#include <QComboBox>

namespace wick {

// A pop-up picker that a screen reader names by what it sets (its accessible name, or the label
// that is its buddy) and whose choice is its value. Qt's own picker gives the desktop's reader its
// current choice as its name ("Manual" where the operator must hear "Advance").
class NamedPicker final : public QComboBox {
    Q_OBJECT
public:
    explicit NamedPicker(QWidget* parent = nullptr);
};

} // namespace wick

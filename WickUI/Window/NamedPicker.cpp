#include "WickUI/Window/NamedPicker.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace wick {

namespace {

class NamedPickerAccessible final : public QAccessibleWidget {
public:
    explicit NamedPickerAccessible(QWidget* picker) : QAccessibleWidget(picker, QAccessible::ComboBox) { }

    QString text(QAccessible::Text kind) const override
    {
        // The name and description as any widget has them (the accessible name or the buddy
        // label's text); the value is the choice shown.
        if (kind == QAccessible::Value)
            return picker()->currentText();
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action == showMenuAction() || action == pressAction())
            picker()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* picker() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* pickerInterface(const QString& className, QObject* object)
{
    if (className == QLatin1String(NamedPicker::staticMetaObject.className()) && object && object->isWidgetType())
        return new NamedPickerAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

// Before any picker is made.
const bool installed = [] {
    QAccessible::installFactory(pickerInterface);
    return true;
}();

} // namespace

NamedPicker::NamedPicker(QWidget* parent) : QComboBox(parent)
{
    Q_UNUSED(installed);
    // While the base was being made the picker was a plain one, and what asked for it then got
    // Qt's own interface, which stays with the picker: it is dropped, so that ours is made.
    QAccessibleInterface* known = QAccessible::queryAccessibleInterface(this);
    if (known && !dynamic_cast<NamedPickerAccessible*>(known))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
}

} // namespace wick

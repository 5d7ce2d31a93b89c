#include "WickUI/Google/SegmentedControl.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPushButton>

namespace wick {

namespace {

// Joined segments: only the outer corners are rounded, the chosen one is filled.
QString segmentStyle(bool first, bool last)
{
    const QString left = first ? QStringLiteral("6px") : QStringLiteral("0px");
    const QString right = last ? QStringLiteral("6px") : QStringLiteral("0px");
    return QStringLiteral("QPushButton { padding: 3px 14px; border: 1px solid rgba(255,255,255,40);"
                          " border-top-left-radius: %1; border-bottom-left-radius: %1;"
                          " border-top-right-radius: %2; border-bottom-right-radius: %2;"
                          " background: rgba(255,255,255,14); }"
                          " QPushButton:checked { background: rgba(255,255,255,60); }"
                          " QPushButton:disabled { color: rgba(255,255,255,76); }")
        .arg(left, right);
}

} // namespace

SegmentedControl::SegmentedControl(const QStringList& labels, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Not exclusive in Qt's sense: an exclusive group would keep the clicked button checked.
    m_group.setExclusive(false);
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QPushButton(labels[i], this);
        button->setCheckable(true);
        button->setStyleSheet(segmentStyle(i == 0, i == labels.size() - 1));
        m_group.addButton(button, i);
        row->addWidget(button);
    }
    row->addStretch(1);
    connect(&m_group, &QButtonGroup::idClicked, this, [this](int index) {
        // Until the owner says otherwise the segments show what they showed before the click.
        setCurrent(m_current);
        if (onChosen)
            onChosen(index);
    });
}

void SegmentedControl::setCurrent(int index)
{
    m_current = index;
    for (QAbstractButton* button : m_group.buttons())
        button->setChecked(m_group.id(button) == index);
}

int SegmentedControl::current() const
{
    // What the operator sees, not what was last asked for.
    for (QAbstractButton* button : m_group.buttons())
        if (button->isChecked())
            return m_group.id(button);
    return -1;
}

QStringList SegmentedControl::labels() const
{
    QStringList result;
    for (QAbstractButton* button : m_group.buttons())
        result.append(button->text());
    return result;
}

void SegmentedControl::click(int index)
{
    if (QAbstractButton* button = m_group.button(index))
        button->click();
}

} // namespace wick

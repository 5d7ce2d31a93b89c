/*
 * Wraps a caller's widget under a checkable tool button. The button's checked state is the only
 * record of expansion. setExpanded keeps that state, the arrow and the content's visibility in
 * step, whether it is called directly or through the button's toggled signal.
 */
#include "WickUI/Google/DisclosureGroup.h"

#include <QVBoxLayout>

namespace wick {

DisclosureGroup::DisclosureGroup(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), m_toggle(new QToolButton(this)), m_content(content)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toggle->setText(title);
    m_toggle->setCheckable(true);
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setAutoRaise(true);
    m_toggle->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 2px 0px; }"));
    column->addWidget(m_toggle, 0, Qt::AlignLeft);
    // Reparenting makes the group own the content, so the content is deleted with the group.
    m_content->setParent(this);
    column->addWidget(m_content);
    connect(m_toggle, &QToolButton::toggled, this, [this](bool expanded) { setExpanded(expanded); });
    // The button starts unchecked, so this call only sets the right arrow and hides the content.
    setExpanded(false);
}

bool DisclosureGroup::isExpanded() const
{
    return m_toggle->isChecked();
}

void DisclosureGroup::setExpanded(bool expanded)
{
    // The check stops a loop: the re-entrant call from toggled finds the state already matching
    // and skips setChecked.
    if (m_toggle->isChecked() != expanded)
        m_toggle->setChecked(expanded);  // comes back here through toggled
    m_toggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    m_content->setVisible(expanded);
}

} // namespace wick

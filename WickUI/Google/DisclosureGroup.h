#pragma once

#include <QToolButton>
#include <QWidget>

namespace wick {

// A titled group whose content shows only while it is expanded; the title with its arrow is the
// toggle. It starts collapsed.
class DisclosureGroup final : public QWidget {
public:
    DisclosureGroup(const QString& title, QWidget* content, QWidget* parent = nullptr);

    bool isExpanded() const;
    void setExpanded(bool expanded);
    QToolButton* toggle() const { return m_toggle; }
    QWidget* content() const { return m_content; }

private:
    QToolButton* m_toggle;
    QWidget* m_content;
};

} // namespace wick

#include "WickUI/Window/OutsideRequestBar.h"

#include "WickUI/Window/Theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

namespace wick {

namespace {

using Choice = OutsideOpenRequest::Choice;
using theme::TextStyle;

QLabel* textLabel(TextStyle style, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Package names come from outside: drawn as they stand, markup and all.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    theme::style(*label, style, colour);
    return label;
}

} // namespace

OutsideRequestBar::OutsideRequestBar(OutsideOpenRequest& request, QWidget* parent)
    : QFrame(parent), m_request(request)
{
    setObjectName(QStringLiteral("outsideRequestBar"));
    setAccessibleName(QStringLiteral("Request from another program"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 10, 10);
    column->setSpacing(6);
    m_title = textLabel(TextStyle::callout, theme::primaryText(), this);
    m_title->setObjectName(QStringLiteral("outsideRequestTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    column->addWidget(m_title);
    m_text = textLabel(TextStyle::caption, theme::primaryText(), this);
    m_text->setObjectName(QStringLiteral("outsideRequestText"));
    column->addWidget(m_text);
    m_keys = textLabel(TextStyle::caption2, theme::secondaryText(), this);
    m_keys->setObjectName(QStringLiteral("outsideRequestKeys"));
    column->addWidget(m_keys);

    const auto makeButton = [this, column](Choice choice, const QKeySequence& key) {
        auto* button = new QPushButton(this);
        // The focus stays where the operator had it: a click answers without moving it, and
        // Return or Space typed elsewhere never reaches the bar.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setToolTip(key.toString(QKeySequence::NativeText));
        connect(button, &QPushButton::clicked, this, [this, choice] { answer(choice); });
        // Enabled only while its button is offered: Escape is the editors' key otherwise.
        auto* shortcut = new QShortcut(key, button);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setEnabled(false);
        connect(shortcut, &QShortcut::activated, this, [this, choice] { answer(choice); });
        connect(this, &OutsideRequestBar::offered, shortcut,
                [this, shortcut, button] { shortcut->setEnabled(!isHidden() && !button->isHidden()); });
        column->addWidget(button);
        return button;
    };
    m_save = makeButton(Choice::save, kSaveKey);
    m_open = makeButton(Choice::open, kOpenKey);
    m_cancel = makeButton(Choice::cancel, kCancelKey);

    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    connect(m_settle, &QTimer::timeout, this, &OutsideRequestBar::refreshEnabled);
    connect(&m_request, &OutsideOpenRequest::changed, this, &OutsideRequestBar::refresh);
    refresh();
}

QString OutsideRequestBar::title() const
{
    return m_title->text();
}

QString OutsideRequestBar::text() const
{
    return m_text->text();
}

QString OutsideRequestBar::keys() const
{
    return m_keys->text();
}

QPushButton* OutsideRequestBar::button(Choice choice) const
{
    QPushButton* button = choice == Choice::save ? m_save : choice == Choice::open ? m_open : m_cancel;
    return button->isVisibleTo(this) ? button : nullptr;
}

void OutsideRequestBar::refresh()
{
    const OutsideOpenRequest::Words& words = m_request.words();
    m_shown = m_request.wordsVersion();
    if (m_request.phase() == OutsideOpenRequest::Phase::none) {
        hide();
        emit offered();
        return;
    }
    m_title->setText(words.title);
    m_text->setText(words.text);
    QStringList keys;
    for (QPushButton* button : {m_save, m_open, m_cancel})
        button->setVisible(false);
    for (const OutsideOpenRequest::Button& offered : words.buttons) {
        QPushButton* button = offered.choice == Choice::save ? m_save : offered.choice == Choice::open ? m_open : m_cancel;
        button->setObjectName(offered.name);
        button->setText(offered.text);
        button->setAccessibleName(offered.text);
        button->setVisible(true);
        keys.append(QStringLiteral("%1: %2").arg(button->toolTip(), offered.text));
    }
    m_keys->setText(QStringLiteral("Keys: ") + keys.join(QStringLiteral(" \u00b7 ")));
    refreshEnabled();
    show();
    keepWordsWhole();
    emit offered();
}

void OutsideRequestBar::paintEvent(QPaintEvent*)
{
    // Marked as the orange things that wait for the operator are. (Drawn here, not by a style
    // sheet, whose border would narrow the words' width behind the layout's back.)
    QPainter painter(this);
    QColor ground = theme::orange();
    ground.setAlpha(28);
    painter.fillRect(rect(), ground);
    painter.setPen(theme::orange());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.fillRect(QRect(0, 0, 4, height()), theme::orange());
}

void OutsideRequestBar::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    keepWordsWhole();
}

void OutsideRequestBar::keepWordsWhole()
{
    // Its words wrap in the column's width: at least the height they need there, never squeezed
    // (the inspector below gives up the room).
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > 0 && minimumHeight() != needed)
        setMinimumHeight(needed);
}

void OutsideRequestBar::refreshEnabled()
{
    // Until the words have stood a moment, only Cancel answers: a click or key meant for the words
    // before, or for what lay under the pointer, does nothing.
    const bool settled = m_request.settled();
    m_save->setEnabled(settled);
    m_open->setEnabled(settled);
    if (!settled)
        m_settle->start(m_request.settleTime() + std::chrono::milliseconds(20));
}

void OutsideRequestBar::answer(Choice choice)
{
    m_request.answer(choice, m_shown);
}

} // namespace wick

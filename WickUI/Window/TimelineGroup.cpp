/*
 * Builds one deck of the strip from a TimelineSection. The header row carries the chevron, the
 * title, the item count and, for a Google deck, the cloud button; the header itself is the deck's
 * drag handle and its menu. Below the header comes either a FoldedDeckCard or one TimelineGap and
 * one TimelineClip per item, followed by a final gap. The widget layout is fixed at construction.
 * setSection later changes only the texts and the clip contents, and it keeps m_section current
 * for the clicks, which read it when they run.
 */
#include "WickUI/Window/TimelineGroup.h"

#include "WickCore/Import/TimelineImport.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/PlainText.h"
#include "WickUI/Window/Theme.h"
#include "WickUI/Window/TimelineClip.h"
#include "WickUI/Window/TimelineDragSource.h"
#include "WickUI/Window/TimelineGap.h"
#include "WickUI/Window/TimelinePainting.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace wick {

namespace {

constexpr int kHeaderHeight = 28;
constexpr int kMargin = 8;
constexpr int kSpacing = 8;
// The folded card is as tall as an item gap (127), so a folded deck lines up with the insertion
// points.
constexpr QSize kFoldedCard{224, 127};
constexpr int kTitleWidth = 240;

// The deck's header: the handle that drags the whole deck, with its one menu entry.
class DeckHeader final : public QWidget {
public:
    DeckHeader(WickModel* model, const platform::Uuid& section, QWidget* parent)
        : QWidget(parent), m_model(model), m_section(section), m_drag(this, true)
    {
        setFixedHeight(kHeaderHeight);
        // Focusable, so that the menu key reaches "Remove group".
        setFocusPolicy(Qt::TabFocus);
        auto* remove = new QAction(QStringLiteral("Remove group"), this);
        // The lambda captures copies of the model pointer and the section id, so running it reads
        // nothing from the header.
        connect(remove, &QAction::triggered, this, [model = m_model, section = m_section] {
            if (model)
                model->removeGroup(section);
        });
        // Added to the widget so that contextMenuEvent finds it through actions().
        addAction(remove);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        TimelinePainting::fillRounded(painter, rect(), 5, QColor::fromRgbF(1, 1, 1, 0.075f));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // A press only arms the drag; accepting it keeps the press from reaching the parent frame.
        m_drag.pressed(*event);
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (m_drag.starts(*event)) {
            // The drag's drop can delete this header, so nothing of it is touched after run.
            m_drag.run(m_section);
            return;
        }
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The header has no click action, so the answer is thrown away; asking takes the once-only
        // answer so it does not carry over to the next press.
        m_drag.consumedClick();
        event->accept();
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        // Owned by no widget of the strip, which the command rebuilds while the menu runs.
        QMenu menu;
        menu.addActions(actions());
        menu.exec(event->globalPos());
    }

private:
    QPointer<WickModel> m_model;
    platform::Uuid m_section;
    TimelineDragSource m_drag;
};

// The folded deck: one card naming its source format; a click puts its first item in Preview.
class FoldedDeckCard final : public QAbstractButton {
public:
    explicit FoldedDeckCard(QWidget* parent) : QAbstractButton(parent)
    {
        setFixedSize(kFoldedCard);
        setFocusPolicy(Qt::TabFocus);
    }
    void setFormat(const QString& format)
    {
        m_format = format;
        // A format F gives the accessible name "F, expand to insert between slides".
        setAccessibleName(format + QStringLiteral(", expand to insert between slides"));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        TimelinePainting::fillRounded(painter, rect(), 7, QColor::fromRgbF(1, 1, 1, 0.04f));
        // The symbol column is drawn 14 pixels in from each side: the orange stack symbol, the
        // format in secondary text, then the prompt.
        TimelinePainting::drawSymbolColumn(
            painter, QRectF(rect()).adjusted(14, 0, -14, 0), icons::Symbol::stackFill, theme::orange(),
            {m_format, theme::font(theme::TextStyle::caption), theme::secondaryText()},
            {QStringLiteral("Expand to insert between slides"), theme::font(theme::TextStyle::caption2),
             theme::primaryText()},
            false);
    }

private:
    QString m_format;
};

bool silentMovies(const TimelineSection& section)
{
    // This is true when the deck's format equals TimelineImport::kVideoFormat; each clip receives
    // the flag.
    return section.format == TimelineImport::kVideoFormat;
}

} // namespace

TimelineGroup::TimelineGroup(WickModel* model, SlideThumbnailCache* thumbnails, const TimelineSection& section,
                             QWidget* parent)
    : QFrame(parent), m_model(model), m_section(section)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kSpacing);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_header = new DeckHeader(model, section.id, this);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);
    auto* chevron = new QToolButton(m_header);
    chevron->setAutoRaise(true);
    // The icon shows the folding at construction and is never changed afterwards, since folding
    // belongs to the group's fixed structure.
    chevron->setIcon(icons::icon(section.collapsed ? icons::Symbol::chevronRight : icons::Symbol::chevronDown,
                                 theme::primaryText(), 12));
    chevron->setIconSize(QSize(12, 12));
    connect(chevron, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->toggle(m_section.id);
    });
    m_chevron = chevron;
    row->addWidget(chevron);
    m_title = new QLabel(m_header);
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = theme::font(theme::TextStyle::caption);
    titleFont.setWeight(QFont::Bold);
    m_title->setFont(titleFont);
    row->addWidget(m_title);
    m_count = new QLabel(m_header);
    m_count->setFont(theme::font(theme::TextStyle::caption2));
    QPalette secondary = m_count->palette();
    secondary.setColor(QPalette::WindowText, theme::secondaryText());
    m_count->setPalette(secondary);
    row->addWidget(m_count);
    row->addSpacing(8);
    row->addStretch(1);
    // The cloud button exists only if the section had a googleDeckID when the group was made;
    // otherwise m_cloud stays null.
    if (section.googleDeckID) {
        auto* cloud = new QToolButton(m_header);
        cloud->setAutoRaise(true);
        cloud->setIcon(icons::icon(icons::Symbol::stripCloud, theme::primaryText(), 14));
        cloud->setIconSize(QSize(14, 14));
        cloud->setToolTip(QStringLiteral("Prepare this Google deck"));
        cloud->setAccessibleName(QStringLiteral("Prepare this Google deck"));
        connect(cloud, &QAbstractButton::clicked, this, [this] {
            if (m_model)
                m_model->prepareGoogle(m_section);
        });
        m_cloud = cloud;
        row->addWidget(cloud);
    }
    column->addWidget(m_header);

    if (section.collapsed) {
        auto* folded = new FoldedDeckCard(this);
        connect(folded, &QAbstractButton::clicked, this, [this] {
            if (!m_model)
                return;
            // A collapsed deck with no items clears the selection instead.
            m_model->select(m_section.items.isEmpty() ? std::nullopt
                                                      : std::optional(m_section.items.first().id()));
        });
        m_folded = folded;
        column->addWidget(folded, 0, Qt::AlignLeft);
    } else {
        auto* body = new QWidget(this);
        auto* items = new QHBoxLayout(body);
        items->setContentsMargins(0, 0, 0, 0);
        items->setSpacing(0);
        items->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        for (const TimelineItem& item : section.items) {
            // Each gap comes before its item, and the gaps and clips alternate: three items give
            // gaps 0–2 before them and a fourth gap after.
            auto* gap = new TimelineGap(model, TimelineInsertion::inside(section.id, item.id()), TimelineGap::itemHeight,
                                        body);
            m_gaps.append(gap);
            items->addWidget(gap, 0, Qt::AlignTop);
            auto* clip = new TimelineClip(model, thumbnails, item, silentMovies(section), body);
            m_clips.append(clip);
            items->addWidget(clip, 0, Qt::AlignTop);
        }
        // The final gap carries only the section id, which marks the place at the deck's end.
        auto* last = new TimelineGap(model, TimelineInsertion::inside(section.id), TimelineGap::itemHeight, body);
        m_gaps.append(last);
        items->addWidget(last, 0, Qt::AlignTop);
        column->addWidget(body, 0, Qt::AlignLeft);
    }
    refreshTexts();
}

int TimelineGroup::tallestHeight()
{
    // With the constants this is 8 + 28 + 8 + max(clip card height, 127) + 8, so at least 179.
    return kMargin + kHeaderHeight + kSpacing + std::max(TimelineClip::cardHeight(), kFoldedCard.height()) + kMargin;
}

void TimelineGroup::setSection(const TimelineSection& section)
{
    m_section = section;
    // Clips are updated in pairs up to the shorter of the two lists; the gaps keep their
    // positions, because the item structure is the same.
    for (qsizetype n = 0; n < m_clips.size() && n < section.items.size(); ++n)
        m_clips[n]->setItem(section.items[n], silentMovies(section));
    refreshTexts();
}

void TimelineGroup::refreshTexts()
{
    // One line; a long title is cut rather than widening the deck past its cards.
    m_title->setText(QFontMetrics(m_title->font()).elidedText(m_section.title, Qt::ElideRight, kTitleWidth));
    // The full title remains readable in the tooltip when the label shows it cut.
    setPlainToolTip(*m_title, m_section.title);
    m_header->setAccessibleName(QStringLiteral("Deck ") + m_section.title);
    m_count->setText(QString::number(m_section.items.size()));
    m_chevron->setAccessibleName((m_section.collapsed ? QStringLiteral("Expand ") : QStringLiteral("Collapse "))
                                 + m_section.title);
    // m_folded is set only for a collapsed deck and is always a FoldedDeckCard, so the cast holds.
    if (m_folded)
        static_cast<FoldedDeckCard*>(m_folded)->setFormat(m_section.format);
    // Each insertion point says between which cards it lies, which the bar alone does not.
    const QList<TimelineItem>& items = m_section.items;
    const QString deck = TimelineGap::kName + QStringLiteral(", in deck ") + TimelineGap::quoted(m_section.title);
    for (qsizetype n = 0; n < m_gaps.size(); ++n) {
        QString name = deck;
        // For items A and B, gap 0 reads "… before “A”", gap 1 "… between “A” and “B”" and gap 2
        // "… after “B”". A deck without items has one gap that carries only the deck name.
        if (n < items.size() && n == 0)
            name += QStringLiteral(" before ") + TimelineGap::quoted(items[n].title());
        else if (n < items.size())
            name += QStringLiteral(" between ") + TimelineGap::quoted(items[n - 1].title()) + QStringLiteral(" and ")
                + TimelineGap::quoted(items[n].title());
        else if (n > 0 && n - 1 < items.size())
            name += QStringLiteral(" after ") + TimelineGap::quoted(items[n - 1].title());
        m_gaps[n]->setAccessibleName(name);
    }
}

void TimelineGroup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The deck's background is a faint rounded fill of radius 9, behind the header's own fill of
    // radius 5.
    TimelinePainting::fillRounded(painter, rect(), 9, QColor::fromRgbF(1, 1, 1, 0.035f));
}

} // namespace wick

#include "WickUI/Window/MagneticTimelineView.h"

#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/SlideThumbnailCache.h"
#include "WickUI/Window/Theme.h"
#include "WickUI/Window/TimelineAppendTile.h"
#include "WickUI/Window/TimelineClip.h"
#include "WickUI/Window/TimelineGap.h"
#include "WickUI/Window/TimelineGroup.h"
#include "WickUI/Window/TimelineScrollBar.h"
#include "WickUI/Window/Icons.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace wick {

namespace {

constexpr int kRowPadding = 4;
// A wheel's notch, in eighths of a degree.
constexpr int kNotch = 120;

QLabel* symbolLabel(icons::Symbol symbol, const QColor& color, int side, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(icons::icon(symbol, color, side).pixmap(side, side));
    return label;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

MagneticTimelineView::MagneticTimelineView(WickModel* model, SlideThumbnailCache* thumbnails, QWidget* parent)
    : QWidget(parent), m_model(model), m_thumbnails(thumbnails ? thumbnails : new SlideThumbnailCache(this))
{
    // An opaque pane of white level 0.1, in the window's dark palette whatever its parent's.
    setAutoFillBackground(true);
    QPalette ground = theme::darkPalette();
    ground.setColor(QPalette::Window, QColor::fromRgbF(0.1f, 0.1f, 0.1f));
    setPalette(ground);

    auto* column = new QVBoxLayout(this);
    // Tight above and below: on a laptop screen every pixel of height goes to the cards and the
    // monitors.
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(6);

    // Heading.
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    const QFont caption = theme::font(theme::TextStyle::caption);
    QFont bold = caption;
    bold.setWeight(QFont::Bold);
    heading->addWidget(symbolLabel(icons::Symbol::stack, theme::primaryText(), 12, this));
    auto* title = new QLabel(QStringLiteral("MAGNETIC TIMELINE"), this);
    title->setFont(bold);
    heading->addWidget(title);
    heading->addSpacing(6);
    m_count = new QLabel(this);
    m_count->setFont(caption);
    setTextColor(m_count, theme::secondaryText());
    heading->addWidget(m_count);
    heading->addStretch(1);
    auto* hint = new QLabel(QStringLiteral("Drop files or Google Slides links. Drag a header to move a whole deck."), this);
    hint->setFont(caption);
    setTextColor(hint, theme::secondaryText());
    heading->addWidget(hint);
    column->addLayout(heading);

    // The row, scrolled sideways; the content is sized to the row so the scroll range is exact at
    // once after a rebuild.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("timelineStrip"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBar(new TimelineScrollBar(Qt::Horizontal));
    // The strip is where the window's focus rests (the operator's keys are Take and Next, never
    // typing): it takes the focus by Tab or a click, and its arrows scroll the row.
    m_scroll->setFocusPolicy(Qt::StrongFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    m_row = new QHBoxLayout(m_content);
    m_row->setContentsMargins(0, kRowPadding, 0, kRowPadding);
    m_row->setSpacing(0);
    m_row->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_row->setSizeConstraint(QLayout::SetFixedSize);
    m_tile = new TimelineAppendTile(model, m_content);
    m_row->addWidget(m_tile, 0, Qt::AlignTop);
    m_scroll->setWidget(m_content);
    m_scroll->setAccessibleName(QStringLiteral("Magnetic timeline"));
    // Wheel, arrows and the bar's own arrows move one card, not a few pixels.
    m_scroll->horizontalScrollBar()->setSingleStep(cardStep());
    m_scroll->installEventFilter(this);
    m_scroll->viewport()->installEventFilter(this);
    // Never shorter than the tallest row it can hold above its scroll bar: the item on air, with
    // its OUTPUT tag and advance line, must show whole without scrolling the strip up and down.
    const int row = std::max({TimelineGap::deckHeight, TimelineAppendTile::tileSize.height(),
                              TimelineGroup::tallestHeight()});
    m_scroll->setMinimumHeight(kRowPadding + row + kRowPadding + m_scroll->horizontalScrollBar()->sizeHint().height());
    column->addWidget(m_scroll, 1);

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setSpacing(6);
    footer->addWidget(symbolLabel(icons::Symbol::arrowDownToLine, theme::orange(), 11, this));
    m_insertion = new QLabel(this);
    m_insertion->setTextFormat(Qt::PlainText);
    m_insertion->setFont(caption);
    setTextColor(m_insertion, theme::orange());
    footer->addWidget(m_insertion);
    footer->addStretch(1);
    m_insertAfter = new QPushButton(QStringLiteral("Insert after selection"), this);
    m_insertAtEnd = new QPushButton(QStringLiteral("Insert at end"), this);
    for (QPushButton* button : {m_insertAfter, m_insertAtEnd}) {
        button->setFont(caption);
        footer->addWidget(button);
    }
    column->addLayout(footer);
    connect(m_insertAfter, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->insertAfterSelected();
    });
    connect(m_insertAtEnd, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->setInsertion(TimelineInsertion::end());
    });

    connect(m_thumbnails, &SlideThumbnailCache::thumbnailReady, this, &MagneticTimelineView::pictureReady);
    if (model) {
        connect(model, &WickModel::showChanged, this, &MagneticTimelineView::refresh);
        connect(model, &WickModel::insertionChanged, this, &MagneticTimelineView::restyle);
        connect(model, &WickModel::insertionLabelChanged, this, &MagneticTimelineView::refreshFooter);
    }
    refresh();
}

MagneticTimelineView::~MagneticTimelineView() = default;


QList<TimelineGap*> MagneticTimelineView::gaps() const
{
    QList<TimelineGap*> gaps;
    for (qsizetype n = 0; n < m_deckGaps.size(); ++n) {
        gaps.append(m_deckGaps[n]);
        if (n < m_groups.size())
            gaps.append(m_groups[n]->gaps());
    }
    return gaps;
}

QList<TimelineClip*> MagneticTimelineView::clips() const
{
    QList<TimelineClip*> clips;
    for (TimelineGroup* group : m_groups)
        clips.append(group->clips());
    return clips;
}

QString MagneticTimelineView::countText() const
{
    return m_count->text();
}

QString MagneticTimelineView::insertionText() const
{
    return m_insertion->text();
}

void MagneticTimelineView::refresh()
{
    if (!m_model)
        return;
    const TimelineDocument& document = m_model->show().document();
    QSet<platform::Uuid> added;
    // Take, Next, Clear and Blackout leave the document as it was drawn: only the cards' styles
    // change then, so the show is walked only when an edit gave it new sections.
    if (!m_built || !document.sections.isSharedWith(m_drawnSections)) {
        QList<DeckShape> structure;
        structure.reserve(document.sections.size());
        qsizetype items = 0;
        for (const TimelineSection& section : document.sections) {
            DeckShape shape{section.id, section.collapsed, section.googleDeckID.has_value(), {}};
            for (const TimelineItem& item : section.items)
                shape.items.append(item.id());
            items += section.items.size();
            structure.append(std::move(shape));
        }
        if (!m_built || structure != m_structure) {
            QSet<platform::Uuid> drawn;
            for (const DeckShape& shape : structure)
                for (const platform::Uuid& id : shape.items)
                    drawn.insert(id);
            // What the first drawing shows is no addition.
            if (m_built)
                added = drawn - m_drawnItems;
            m_drawnItems = std::move(drawn);
            m_structure = std::move(structure);
            rebuild();
        } else {
            for (qsizetype n = 0; n < m_groups.size(); ++n)
                m_groups[n]->setSection(document.sections[n]);
        }
        m_drawnSections = document.sections;
        // The insertion points between decks say between which decks they lie.
        for (qsizetype n = 0; n < m_deckGaps.size(); ++n) {
            const auto deck = [&](qsizetype at) { return QStringLiteral("deck ") + TimelineGap::quoted(document.sections[at].title); };
            QString name = TimelineGap::kName;
            if (n < document.sections.size() && n == 0)
                name += QStringLiteral(", before ") + deck(n);
            else if (n < document.sections.size())
                name += QStringLiteral(", between ") + deck(n - 1) + QStringLiteral(" and ") + deck(n);
            else if (n > 0)
                name += QStringLiteral(", at the end after ") + deck(n - 1);
            else
                name += QStringLiteral(", at the end");
            m_deckGaps[n]->setAccessibleName(name);
        }
        // No singular form: "1 items" as well.
        m_count->setText(QString::number(items) + QString::fromUtf8(" items \u00B7 no gaps"));
        m_tile->setHasItems(items > 0);
        // In the row's order; known pictures cost a lookup each, only new ones decode.
        for (TimelineGroup* group : std::as_const(m_groups))
            for (TimelineClip* clip : group->clips())
                clip->preparePicture();
    }
    restyle();
    refreshFooter();
    keepInSight(added);
}

void MagneticTimelineView::rebuild()
{
    m_built = true;
    ++m_rebuilds;
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    const int scrolled = bar->value();
    for (QWidget* widget : std::as_const(m_rowWidgets)) {
        m_row->removeWidget(widget);
        widget->hide();
        widget->deleteLater();
    }
    m_rowWidgets.clear();
    m_deckGaps.clear();
    m_groups.clear();
    m_clipsByItem.clear();
    // The new cards and insertion points are drawn unmarked.
    m_styled = false;

    const TimelineDocument& document = m_model->show().document();
    int at = 0;
    // Shown at once: the layout would show them only later, and until then they take no room,
    // so the scroll range below would be the empty row's.
    const auto place = [&](QWidget* widget) {
        m_row->insertWidget(at++, widget, 0, Qt::AlignTop);
        m_rowWidgets.append(widget);
        widget->show();
    };
    QSet<platform::Uuid> slides;
    for (const TimelineSection& section : document.sections) {
        auto* gap = new TimelineGap(m_model, TimelineInsertion::beforeSection(section.id), TimelineGap::deckHeight,
                                    m_content);
        m_deckGaps.append(gap);
        place(gap);
        auto* group = new TimelineGroup(m_model, m_thumbnails, section, m_content);
        m_groups.append(group);
        place(group);
        for (TimelineClip* clip : group->clips())
            m_clipsByItem.insert(clip->item().id(), clip);
        for (const TimelineItem& item : section.items)
            slides.insert(item.id());
    }
    auto* end = new TimelineGap(m_model, TimelineInsertion::end(), TimelineGap::deckHeight, m_content);
    m_deckGaps.append(end);
    place(end);
    m_thumbnails->retain(slides);

    // The content takes the row's size now, so the scroll range is the new one before the
    // position is put back.
    m_row->activate();
    m_content->adjustSize();
    bar->setValue(scrolled);
    orderFocus();
}

void MagneticTimelineView::orderFocus()
{
    // Tab walks the row as it is drawn, then the tile, then the footer: the row's widgets are made
    // after the tile and would otherwise follow everything else in the window.
    QList<QWidget*> chain{m_scroll};
    for (qsizetype n = 0; n < m_deckGaps.size(); ++n) {
        chain.append(m_deckGaps[n]);
        if (n >= m_groups.size())
            continue;
        TimelineGroup* group = m_groups[n];
        chain.append(group->chevron());
        if (group->cloud())
            chain.append(group->cloud());
        if (group->collapsedCard())
            chain.append(group->collapsedCard());
        const QList<TimelineGap*>& gaps = group->gaps();
        const QList<TimelineClip*>& clips = group->clips();
        for (qsizetype i = 0; i < gaps.size(); ++i) {
            chain.append(gaps[i]);
            if (i < clips.size())
                chain.append(clips[i]);
        }
    }
    chain.append({m_tile, m_insertAfter, m_insertAtEnd});
    for (qsizetype n = 1; n < chain.size(); ++n)
        QWidget::setTabOrder(chain[n - 1], chain[n]);
}

int MagneticTimelineView::cardStep()
{
    return TimelineClip::cardWidth + TimelineGap::gapWidth;
}

TimelineClip* MagneticTimelineView::clipWith(const platform::Uuid& id) const
{
    return m_clipsByItem.value(id);
}

void MagneticTimelineView::pictureReady(const platform::Uuid& slide, QSize box)
{
    // A card out of sight draws the picture when it comes into sight; a monitor's picture of the
    // same slide changes nothing on the card.
    TimelineClip* clip = clipWith(slide);
    if (clip && box == clip->pictureBox() && !clip->visibleRegion().isEmpty())
        clip->update();
}

void MagneticTimelineView::keepInSight(const QSet<platform::Uuid>& added)
{
    const MagneticTimeline& show = m_model->show();
    // In order of weight, the last brought in winning where not all fit: what was added (its last
    // card, then its first), the card in Preview, the card on the output.
    if (!added.isEmpty()) {
        const QList<TimelineClip*> clips = this->clips();
        TimelineClip* first = nullptr;
        TimelineClip* last = nullptr;
        for (TimelineClip* clip : clips) {
            if (!added.contains(clip->item().id()))
                continue;
            if (!first)
                first = clip;
            last = clip;
        }
        if (last)
            bringIntoView(last);
        if (first)
            bringIntoView(first);
    }
    if (show.previewID() != m_shownPreview) {
        m_shownPreview = show.previewID();
        if (m_shownPreview)
            if (TimelineClip* clip = clipWith(*m_shownPreview))
                bringIntoView(clip);
    }
    const std::optional<platform::Uuid> live =
        show.mode() == CleanFrame::Mode::slide ? show.cursorID() : std::optional<platform::Uuid>();
    // Every Take draws a new live token: a second Take of the same card brings it back too.
    if (live != m_shownLive || (live && show.liveToken() != m_shownLiveToken)) {
        m_shownLive = live;
        m_shownLiveToken = show.liveToken();
        if (live)
            if (TimelineClip* clip = clipWith(*live))
                bringIntoView(clip);
    }
}

void MagneticTimelineView::bringIntoView(QWidget* widget)
{
    // The widget whole, with the insertion points on either side of it, moving the row as little
    // as that takes; one wider than the view shows its leading edge.
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    const int margin = TimelineGap::gapWidth;
    const int left = widget->mapTo(m_content, QPoint()).x() - margin;
    const int right = left + widget->width() + 2 * margin;
    const int width = m_scroll->viewport()->width();
    int value = bar->value();
    if (right > value + width)
        value = right - width;
    if (left < value)
        value = left;
    bar->setValue(value);
}

void MagneticTimelineView::goToEnd(bool last)
{
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    bar->setValue(last ? bar->maximum() : bar->minimum());
    // A card with the focus hands it on to the first or last card; the strip itself keeps it.
    const QList<TimelineClip*> clips = this->clips();
    QWidget* focused = QApplication::focusWidget();
    if (!clips.isEmpty() && focused && focused != m_scroll && m_content->isAncestorOf(focused))
        (last ? clips.last() : clips.first())->setFocus(Qt::OtherFocusReason);
}

void MagneticTimelineView::wheel(const QPoint& angle, const QPoint& pixels)
{
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    // A touchpad's pixels move the row as far as the fingers went; a wheel's notch moves one card.
    const auto along = [](const QPoint& delta) { return std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y(); };
    if (!pixels.isNull()) {
        bar->setValue(bar->value() - along(pixels));
        return;
    }
    m_wheelAngle += along(angle);
    const int moved = m_wheelAngle * cardStep() / kNotch;
    if (moved == 0)
        return;
    m_wheelAngle -= moved * kNotch / cardStep();
    bar->setValue(bar->value() - moved);
}

bool MagneticTimelineView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        const auto* turned = static_cast<QWheelEvent*>(event);
        wheel(turned->angleDelta(), turned->pixelDelta());
        return true;
    }
    if (watched == m_scroll && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) && modifiers == Qt::NoModifier) {
            goToEnd(key->key() == Qt::Key_End);
            return true;
        }
        // From the strip itself Tab goes to the first card, not to what lies before it in the
        // row; Shift+Tab from there reaches the deck's header and the first insertion points.
        const QList<TimelineClip*> clips = this->clips();
        if (key->key() == Qt::Key_Tab && modifiers == Qt::NoModifier && m_scroll->hasFocus() && !clips.isEmpty()) {
            bringIntoView(clips.first());
            clips.first()->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MagneticTimelineView::restyle()
{
    if (!m_model)
        return;
    const MagneticTimeline& show = m_model->show();
    const TimelineInsertion& insertion = m_model->insertion();
    const std::optional<platform::Uuid>& preview = show.previewID();
    const std::optional<platform::Uuid> live =
        show.mode() == CleanFrame::Mode::slide ? show.cursorID() : std::optional<platform::Uuid>();
    if (!m_styled || insertion != m_styledInsertion) {
        for (TimelineGap* gap : std::as_const(m_deckGaps))
            gap->setChosen(gap->position() == insertion);
        for (TimelineGroup* group : std::as_const(m_groups))
            for (TimelineGap* gap : group->gaps())
                gap->setChosen(gap->position() == insertion);
    }
    if (!m_styled) {
        for (TimelineGroup* group : std::as_const(m_groups)) {
            for (TimelineClip* clip : group->clips()) {
                clip->setPreview(preview == clip->item().id());
                clip->setOnOutput(live == clip->item().id());
            }
        }
    } else {
        // The cards were marked for the ids last styled, and no card has come or gone since.
        const auto mark = [this](const std::optional<platform::Uuid>& was, const std::optional<platform::Uuid>& now,
                                 void (TimelineClip::*set)(bool)) {
            if (was == now)
                return;
            if (TimelineClip* left = was ? clipWith(*was) : nullptr)
                (left->*set)(false);
            if (TimelineClip* entered = now ? clipWith(*now) : nullptr)
                (entered->*set)(true);
        };
        mark(m_styledPreview, preview, &TimelineClip::setPreview);
        mark(m_styledLive, live, &TimelineClip::setOnOutput);
    }
    m_styled = true;
    m_styledPreview = preview;
    m_styledLive = live;
    m_styledInsertion = insertion;
    m_insertAfter->setEnabled(preview.has_value());
}

void MagneticTimelineView::refreshFooter()
{
    if (m_model)
        m_insertion->setText(m_model->insertionLabel());
}

} // namespace wick

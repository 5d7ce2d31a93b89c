/*
 * Draws one timeline card by hand and turns its mouse and menu input into model commands. The card
 * keeps its own copy of the item plus preview, on-output and silent-movie flags. Each setter
 * rebuilds the accessible name and repaints only on a real change. Pictures come from the
 * thumbnail cache at a size in device pixels. Mouse events go to the drag source first, which
 * decides whether a press became a drag and swallows the release that ends it.
 */
#include "WickUI/Window/TimelineClip.h"

#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/PlainText.h"
#include "WickUI/Window/SlideThumbnailCache.h"
#include "WickUI/Window/Theme.h"
#include "WickUI/Window/TimelinePainting.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace wick {

namespace {

// Layout constants in logical pixels, shared by cardHeight and paintEvent. Change them together so
// that the painted lines fit the fixed height.
constexpr int kPadding = 5;
constexpr int kSpacing = 6;
constexpr int kBadgePadding = 4;
constexpr int kBadgeSymbol = 9;

// 11-pixel medium text built from the body style, so it keeps the application's font family.
QFont titleFont()
{
    QFont font = theme::font(theme::TextStyle::body);
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    return font;
}

QFont smallFont()
{
    return theme::font(theme::TextStyle::system9);
}

} // namespace

TimelineClip::TimelineClip(WickModel* model, SlideThumbnailCache* thumbnails, TimelineItem item, bool silentMovie,
                           QWidget* parent)
    : QAbstractButton(parent), m_model(model), m_thumbnails(thumbnails), m_item(std::move(item))
    , m_silentMovie(silentMovie), m_drag(this, false)
{
    // sizeHint comes only from static values, so every card has the same fixed size.
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::TabFocus);
    // A plain click selects the item; mouseReleaseEvent keeps the release that ends a drag from
    // reaching this.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->select(m_item.id());
    });

    auto* insertAfter = new QAction(QStringLiteral("Insert after this item"), this);
    connect(insertAfter, &QAction::triggered, this, [this] {
        // These model commands act on the selection, so selectThen selects this item first.
        selectThen([](WickModel& model) { model.insertAfterSelected(); });
    });
    auto* earlier = new QAction(QStringLiteral("Move earlier"), this);
    connect(earlier, &QAction::triggered, this, [this] {
        selectThen([](WickModel& model) { model.moveSelected(-1); });
    });
    auto* later = new QAction(QStringLiteral("Move later"), this);
    connect(later, &QAction::triggered, this, [this] {
        selectThen([](WickModel& model) { model.moveSelected(+1); });
    });
    // A separator sets Remove apart from the other commands in the menu.
    auto* divider = new QAction(this);
    divider->setSeparator(true);
    // Removing does not select the item first: the Preview stays where the operator left it.
    auto* remove = new QAction(QStringLiteral("Remove item"), this);
    connect(remove, &QAction::triggered, this, [this] {
        if (m_model)
            m_model->remove(m_item.id());
    });
    // The actions live on the widget; contextMenuEvent copies them into a menu of its own.
    addActions({insertAfter, earlier, later, divider, remove});
    // Names are set once here; the setters call this again whenever something changes.
    refreshNames();
}

void TimelineClip::selectThen(const std::function<void(WickModel&)>& command)
{
    // The model may rebuild the strip on select; the id and the model are held here.
    const QPointer<WickModel> model = m_model;
    const platform::Uuid id = m_item.id();
    if (!model)
        return;
    // After select the strip may have deleted this card, so from here on only the local copies of
    // the model and id are used.
    model->select(id);
    command(*model);
}

void TimelineClip::setItem(const TimelineItem& item, bool silentMovie)
{
    // Called for every card at every change of the show (each click): what the card draws is
    // compared, the picture by identity only (the thumbnail cache compares contents), so a click
    // never compares picture bytes.
    const bool same = m_silentMovie == silentMovie && m_item.title() == item.title() && m_item.kind == item.kind
        && m_item.advance == item.advance && m_item.video == item.video && m_item.slide.issues == item.slide.issues
        && m_item.slide.png.constData() == item.slide.png.constData() && m_item.slide.png.size() == item.slide.png.size();
    // The item is stored even when nothing drawn differs, so item() returns the latest copy,
    // including fields that are not compared.
    m_item = item;
    m_silentMovie = silentMovie;
    if (same)
        return;
    refreshNames();
    update();
}

void TimelineClip::setPreview(bool preview)
{
    // Without a change nothing is redrawn; the strip calls this on every card at each update.
    if (m_preview == preview)
        return;
    m_preview = preview;
    refreshNames();
    update();
}

void TimelineClip::setOnOutput(bool onOutput)
{
    if (m_onOutput == onOutput)
        return;
    m_onOutput = onOutput;
    refreshNames();
    update();
}

void TimelineClip::refreshNames()
{
    // Its title, then what a sighted operator reads off the card: whether it can be taken, its
    // advance rule, and whether it is in Preview or on the output.
    QString name = m_item.title() + QStringLiteral(", ")
        + (m_item.canTake() ? QStringLiteral("playable") : QStringLiteral("blocked")) + QStringLiteral(", ")
        + (m_item.advance.isManual() ? QStringLiteral("manual") : QStringLiteral("automatic"));
    // Example: "Intro, playable, manual, in Preview".
    if (m_preview)
        name += QStringLiteral(", in Preview");
    if (m_onOutput)
        name += QStringLiteral(", on the output");
    setAccessibleName(name);
    // The tooltip is the plain title, which shows in full a title that is cut short on the card.
    setPlainToolTip(*this, m_item.title());
}

icons::Symbol TimelineClip::badgeSymbol() const
{
    // Blocked falls through to the warning symbol.
    switch (m_item.kind) {
    case TimelineItem::Kind::slide:
        return icons::Symbol::slide;
    case TimelineItem::Kind::photo:
        return icons::Symbol::photo;
    case TimelineItem::Kind::video:
        return icons::Symbol::film;
    case TimelineItem::Kind::blocked:
        break;
    }
    return icons::Symbol::warning;
}

QString TimelineClip::badgeText() const
{
    // Blocked is checked before the movie, so a blocked movie shows no duration.
    if (!m_item.canTake())
        return QStringLiteral("Blocked");
    if (m_item.video) {
        // A movie plays its sound to the feed and the monitor: "muted" is said only of a movie
        // known to have no sound track.
        QString text = QString::asprintf("%.1fs", m_item.video->duration);
        if (m_silentMovie)
            text += QString::fromUtf8(" \u00B7 muted");
        return text;
    }
    return QString();
}

QColor TimelineClip::badgeColor() const
{
    return m_item.canTake() ? QColor(Qt::white) : theme::orange();
}

QString TimelineClip::ruleText() const
{
    // A rule with seconds reads like "Auto 5.0s"; one without seconds is manual.
    if (const auto seconds = m_item.advance.seconds())
        return QString::asprintf("Auto %.1fs", *seconds);
    return QStringLiteral("Manual");
}

QSize TimelineClip::pictureBox() const
{
    // Follows the screen the card is on: at ratio 2.0 the box is 288 × 162.
    const qreal ratio = devicePixelRatioF();
    return QSize(qRound(pictureSize.width() * ratio), qRound(pictureSize.height() * ratio));
}

void TimelineClip::preparePicture()
{
    // Without a cache there is nothing to prepare, and paintEvent leaves the picture black.
    if (m_thumbnails)
        m_thumbnails->prepare(m_item.slide, pictureBox());
}

int TimelineClip::cardHeight()
{
    const int title = QFontMetrics(titleFont()).height();
    const int info = QFontMetrics(smallFont()).height();
    // With a title 14 high and small text 12 high (example figures), the height is 5 + 81 + 6 + 14
    // + 6 + 12 + 5 = 129.
    return kPadding + pictureSize.height() + kSpacing + title + kSpacing + info + kPadding;
}

QSize TimelineClip::sizeHint() const
{
    return QSize(cardWidth, cardHeight());
}

void TimelineClip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card = rect();
    QPainterPath cardPath;
    cardPath.addRoundedRect(card, 7, 7);
    // The lighter fill marks the card in Preview; the other cards stay on the strip's ground.
    if (m_preview)
        painter.fillPath(cardPath, QColor::fromRgbF(1, 1, 1, 0.09f));
    // Clipping to the rounded card keeps the picture and text inside its corners.
    painter.setClipPath(cardPath);

    // The picture on black, fitted with its shape kept; none while it decodes or when it does not.
    const QRectF picture(kPadding, kPadding, pictureSize.width(), pictureSize.height());
    QPainterPath picturePath;
    picturePath.addRoundedRect(picture, 4, 4);
    painter.save();
    // IntersectClip keeps the picture's clip inside the card's clip.
    painter.setClipPath(picturePath, Qt::IntersectClip);
    painter.fillRect(picture, Qt::black);
    if (m_thumbnails) {
        const SlideThumbnailCache::Thumbnail thumbnail = m_thumbnails->thumbnail(m_item.slide, pictureBox());
        // Any state other than a ready, non-null image leaves the black box showing.
        if (thumbnail.state == SlideThumbnailCache::State::ready && !thumbnail.image.isNull()) {
            // The image is fitted with its shape kept and then centred: a 160 × 120 image in 144 ×
            // 81 becomes 108 × 81, 18 pixels in from each side.
            const QSizeF fitted = QSizeF(thumbnail.image.size()).scaled(picture.size(), Qt::KeepAspectRatio);
            const QRectF target(picture.center().x() - fitted.width() / 2, picture.center().y() - fitted.height() / 2,
                                fitted.width(), fitted.height());
            painter.drawImage(target, thumbnail.image);
        }
    }
    // The badge over the picture's bottom-leading corner.
    const QFont small = smallFont();
    const QFontMetrics smallMetrics(small);
    const QString badge = badgeText();
    // The badge is as tall as the taller of the text and the symbol, plus padding above and below.
    const int badgeHeight = std::max(smallMetrics.height(), kBadgeSymbol) + 2 * kBadgePadding;
    int badgeWidth = kBadgePadding + kBadgeSymbol + kBadgePadding;
    // With no text the badge holds only the symbol; with text it adds the text's advance and one
    // more padding.
    if (!badge.isEmpty())
        badgeWidth += smallMetrics.horizontalAdvance(badge) + kBadgePadding;
    const QRectF badgeRect(picture.left(), picture.bottom() - badgeHeight, badgeWidth, badgeHeight);
    painter.fillRect(badgeRect, QColor::fromRgbF(0, 0, 0, 0.85f));
    const QColor badgeInk = badgeColor();
    icons::paint(painter,
                 QRectF(badgeRect.left() + kBadgePadding, badgeRect.center().y() - kBadgeSymbol / 2.0, kBadgeSymbol,
                        kBadgeSymbol),
                 badgeSymbol(), badgeInk);
    if (!badge.isEmpty()) {
        painter.setFont(small);
        painter.setPen(badgeInk);
        // The text starts after the symbol and both paddings; the card's clip cuts off the rect's
        // extra width.
        painter.drawText(QRectF(badgeRect.left() + 2 * kBadgePadding + kBadgeSymbol, badgeRect.top(),
                                badgeRect.width(), badgeRect.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, badge);
    }
    // Dropping the picture's clip here leaves the card's clip in force for the title and the rule
    // line.
    painter.restore();

    // The title on one line.
    const QFont title = titleFont();
    const QFontMetrics titleMetrics(title);
    const qreal titleTop = picture.bottom() + kSpacing;
    painter.setFont(title);
    painter.setPen(theme::primaryText());
    // Cut to the picture's width, so a long title ends in an ellipsis instead of running past the
    // card.
    painter.drawText(QRectF(kPadding, titleTop, pictureSize.width(), titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(m_item.title(), Qt::ElideRight, pictureSize.width()));

    // "OUTPUT" while on air, then the advance rule.
    const qreal infoTop = titleTop + titleMetrics.height() + kSpacing;
    qreal x = kPadding;
    painter.setFont(small);
    if (m_onOutput) {
        QFont bold = small;
        bold.setWeight(QFont::Bold);
        painter.setFont(bold);
        painter.setPen(theme::red());
        const QString tag = QStringLiteral("OUTPUT");
        painter.drawText(QRectF(x, infoTop, pictureSize.width(), smallMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, tag);
        // The rule text starts 4 pixels after the bold tag, and the width of its rect below
        // shrinks by the same amount.
        x += QFontMetrics(bold).horizontalAdvance(tag) + 4;
        painter.setFont(small);
    }
    painter.setPen(theme::secondaryText());
    painter.drawText(QRectF(x, infoTop, pictureSize.width() - (x - kPadding), smallMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, ruleText());

    // Clipping is turned off so the 2-pixel ring, inset by 1, is drawn whole at the card's edge.
    painter.setClipping(false);
    if (m_preview) {
        painter.setPen(QPen(theme::orange(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(card.adjusted(1, 1, -1, -1), 7, 7);
    }
}

void TimelineClip::mousePressEvent(QMouseEvent* event)
{
    // The drag source records the press first; the button then handles it as usual so the card
    // shows as pressed.
    m_drag.pressed(*event);
    QAbstractButton::mousePressEvent(event);
}

void TimelineClip::mouseMoveEvent(QMouseEvent* event)
{
    if (m_drag.starts(*event)) {
        // Once a drag starts, the button is released without a click and the base move handling is
        // skipped.
        setDown(false);
        m_drag.run(m_item.id());
        return;
    }
    QAbstractButton::mouseMoveEvent(event);
}

void TimelineClip::mouseReleaseEvent(QMouseEvent* event)
{
    // After a drag the release is swallowed, so no clicked signal selects the item.
    if (m_drag.consumedClick()) {
        setDown(false);
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void TimelineClip::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu belongs to no card: a command may rebuild the strip and delete this one while
    // the menu runs.
    QMenu menu;
    menu.addActions(actions());
    // exec runs a local event loop; nothing of the card is used after it returns.
    menu.exec(event->globalPos());
}

} // namespace wick

/*
 * Shows the model's saved offline snapshots as rows in a height-capped scroll area: title, a
 * detail line, and "Load into Preview" and "Delete Copy…" buttons. rebuild tears down and
 * recreates every row on snapshotsChanged. refresh only toggles the buttons from the busy flag,
 * and rebuild calls it so new buttons start in the right state. Load goes straight to loadOffline;
 * delete goes through onDelete, and does nothing while that is unset. The widget hides itself when
 * there are no snapshots.
 */
#include "WickUI/Google/GoogleSavedCopies.h"

#include "Platform/Core/ReferenceDate.h"
#include "WickCore/Google/GoogleSnapshot.h"
#include "WickUI/Google/GoogleSlidesModel.h"
#include "WickUI/Google/RemoteLine.h"
#include "WickUI/Google/SheetText.h"
#include "WickUI/Window/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace wick {

using theme::TextStyle;

// m_rows is created without a parent; QScrollArea::setWidget takes ownership of it. m_rowColumn is
// assigned in the body.
GoogleSavedCopies::GoogleSavedCopies(GoogleSlidesModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_scroll(new QScrollArea(this)), m_rows(new QWidget), m_rowColumn(nullptr)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(sheet::text(QStringLiteral("SAVED OFFLINE COPIES"), TextStyle::caption, this, std::nullopt, true));

    m_rowColumn = new QVBoxLayout(m_rows);
    m_rowColumn->setContentsMargins(0, 0, 12, 0);
    m_rowColumn->setSpacing(10);
    m_scroll->setWidget(m_rows);
    // Makes the rows widget follow the viewport width. With horizontal scrolling off, long titles
    // must shrink, which their Ignored size policy allows.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Grows with content up to maxListHeight and then scrolls; the Maximum vertical policy lets a
    // short list stay short.
    m_scroll->setMaximumHeight(maxListHeight);
    m_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    column->addWidget(m_scroll);

    connect(&m_model, &GoogleSlidesModel::snapshotsChanged, this, &GoogleSavedCopies::rebuild);
    connect(&m_model, &GoogleSlidesModel::busyChanged, this, &GoogleSavedCopies::refresh);
    rebuild();
}

// Returns an empty string for an invalid time, so the detail line then ends in "· ".
QString GoogleSavedCopies::importedText(double importedAt)
{
    const QDateTime when = platform::ReferenceDate::toDateTime(importedAt).toLocalTime();
    if (!when.isValid())
        return QString();
    const QLocale locale;
    // The locale's long date without the weekday and with the month abbreviated ("Dec 15, 2026",
    // "15. Dez. 2026"); its short date when the long form has no full month name to shorten.
    QString format = locale.dateFormat(QLocale::LongFormat);
    // For a long format of "dddd, MMMM d, yyyy", the regex strips "dddd, " and MMMM becomes MMM,
    // giving "MMM d, yyyy". For "dddd, d. MMMM yyyy" the result is "d. MMM yyyy".
    if (format.contains(QStringLiteral("MMMM"))) {
        // Matches the weekday token, an optional comma or period after it, and any whitespace that
        // follows.
        format.remove(QRegularExpression(QStringLiteral("dddd[,.]?\\s*")));
        format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
        format = format.trimmed();
    } else {
        format = locale.dateFormat(QLocale::ShortFormat);
    }
    // The time is always the locale's short time, appended after a comma.
    return locale.toString(when.date(), format) + QStringLiteral(", ") + locale.toString(when.time(), QLocale::ShortFormat);
}

QString GoogleSavedCopies::detailLine(const GoogleSnapshot& snapshot)
{
    // The count is the number of entries in snapshot.pages, with no check for zero.
    return QStringLiteral("%1 static pages \u00b7 %2").arg(snapshot.pages.size()).arg(importedText(snapshot.importedAt));
}

void GoogleSavedCopies::rebuild()
{
    const QList<GoogleSnapshot>& snapshots = m_model.snapshots();
    setVisible(!snapshots.isEmpty());

    // Empties the layout entirely, including the trailing stretch; a spacer is neither widget nor
    // layout, so only its item is deleted.
    while (QLayoutItem* item = m_rowColumn->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the list at once; freed once any signal it is sending has returned.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item->layout();
        delete item;
    }
    // These pointers refer to buttons now pending deletion, so they are dropped before new ones
    // are added.
    m_buttons.clear();

    for (const GoogleSnapshot& snapshot : snapshots) {
        // Each row is parented to m_rows, so the scroll area's widget owns it.
        auto* line = new QWidget(m_rows);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel* title = sheet::text(remoteLine(snapshot.title), TextStyle::body, line);
        title->setWordWrap(false);
        setPlainToolTip(*title, remoteLine(snapshot.title));
        // Ignored horizontally, so a long title is clipped rather than widening the list; the
        // tooltip keeps the full title.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(title);
        texts->addWidget(sheet::text(detailLine(snapshot), TextStyle::caption, line, theme::secondaryText()));
        layout->addLayout(texts, 1);

        QPushButton* load = sheet::button(QStringLiteral("Load into Preview"), line);
        QPushButton* remove = sheet::destructiveButton(QStringLiteral("Delete Copy\u2026"), line);
        layout->addWidget(load);
        layout->addWidget(remove);
        // The id is copied so each button's lambda stays valid after the snapshot list changes or
        // is replaced.
        const platform::Uuid id = snapshot.id;
        connect(load, &QPushButton::clicked, this, [this, id] { m_model.loadOffline(id); });
        connect(remove, &QPushButton::clicked, this, [this, id] {
            if (onDelete)
                onDelete(id);
        });
        m_buttons.append(load);
        m_buttons.append(remove);
        m_rowColumn->addWidget(line);
    }
    // Keeps the rows packed at the top when they are shorter than the scroll area.
    m_rowColumn->addStretch(1);
    refresh();
}

void GoogleSavedCopies::refresh()
{
    const bool busy = m_model.busy();
    for (QPushButton* button : m_buttons)
        button->setEnabled(!busy);
}

} // namespace wick

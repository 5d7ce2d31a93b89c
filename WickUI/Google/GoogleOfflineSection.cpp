/*
 * Shows the offline snapshot flow on a sheet panel. Prepare, Accept and Discard call the model.
 * refresh redraws the section from the model's busy state, client identifier and prepared snapshot
 * whenever one of their change signals fires. While no snapshot is prepared, only the Prepare
 * button and an empty preview show. Once one is prepared, the title with its page count, the first
 * page image and the disclosure appear.
 */
#include "WickUI/Google/GoogleOfflineSection.h"

#include "WickCore/Google/GoogleAuthorization.h"
#include "WickUI/Google/GoogleSlidesModel.h"
#include "WickUI/Google/PngPreview.h"
#include "WickUI/Google/RemoteLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace wick {

using theme::TextStyle;

GoogleOfflineSection::GoogleOfflineSection(GoogleSlidesModel& model, QWidget* parent)
    : sheet::Panel(parent), m_model(model)
{
    // This needs sheet::Panel to have set a vertical layout already; the section appends its rows
    // to it.
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->addWidget(
        sheet::text(QStringLiteral("STATIC OFFLINE COPY"), TextStyle::caption, this, sheet::mint(), true));
    column->addWidget(sheet::text(
        QStringLiteral("Animations, transitions, audio and video are not preserved. Page images (up to 1600 pixels "
                       "wide) are prepared through Google, checked for changes, and accepted explicitly. Skipped "
                       "slides are excluded. A deck you can edit is required for revision checking."),
        TextStyle::caption, this));

    m_prepare = sheet::button(QStringLiteral("Prepare Snapshot"), this);
    m_accept = sheet::button(QStringLiteral("Accept and Save Static Copy"), this);
    m_discard = sheet::button(QStringLiteral("Discard"), this);
    column->addLayout(sheet::row({m_prepare, m_accept, m_discard}));

    m_candidate = sheet::text(QString(), TextStyle::headline, this);
    column->addWidget(m_candidate);
    m_preview = new PngPreview(previewHeight, this);
    column->addWidget(m_preview);
    m_disclosure = sheet::text(QString(), TextStyle::caption, this, theme::orange());
    column->addWidget(m_disclosure);

    connect(m_prepare, &QPushButton::clicked, this, [this] { m_model.prepareOffline(); });
    connect(m_accept, &QPushButton::clicked, this, [this] { m_model.acceptSnapshot(); });
    // Discard drops the candidate and cancels whatever operation runs: it is the model's cancel.
    connect(m_discard, &QPushButton::clicked, this, [this] { m_model.cancel(); });

    connect(&m_model, &GoogleSlidesModel::preparedChanged, this, &GoogleOfflineSection::refresh);
    connect(&m_model, &GoogleSlidesModel::busyChanged, this, &GoogleOfflineSection::refresh);
    connect(&m_model, &GoogleSlidesModel::clientIDChanged, this, &GoogleOfflineSection::refresh);
    refresh();
}

void GoogleOfflineSection::refresh()
{
    const bool busy = m_model.busy();
    // The identifier as typed: one with a blank around it waits for Save Client Setup to trim it.
    m_prepare->setEnabled(!busy && GoogleAuthorization::validClientID(m_model.clientID()));
    // Accept is enabled whenever the model is idle, but it is hidden below unless a snapshot is
    // prepared, so it can be pressed only while a candidate exists.
    m_accept->setEnabled(!busy);

    const std::optional<PreparedGoogleSnapshot>& prepared = m_model.prepared();
    m_accept->setVisible(prepared.has_value());
    m_discard->setVisible(prepared.has_value());
    m_candidate->setVisible(prepared.has_value());
    m_disclosure->setVisible(prepared.has_value());
    if (!prepared) {
        // The preview gets nullopt whenever no snapshot is prepared, so a discarded candidate's
        // picture does not stay on screen.
        m_preview->setPng(std::nullopt);
        return;
    }
    // A deck titled T with 12 images reads "T · 12 static pages"; the count is the number of
    // images held.
    m_candidate->setText(
        QStringLiteral("%1 \u00b7 %2 static pages").arg(remoteLine(prepared->manifest.title)).arg(prepared->images.size()));
    m_disclosure->setText(prepared->manifest.disclosure);
    // An empty image list gives no preview, so first() is never called on an empty list.
    m_preview->setPng(prepared->images.isEmpty() ? std::nullopt : std::optional<QByteArray>(prepared->images.first()));
}

} // namespace wick

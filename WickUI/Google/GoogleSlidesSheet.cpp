/*
 * Builds and drives the Google Slides dialog: a header with Done, then a scroll area holding the
 * link field and its two add buttons, the presentation picker, the mode control with its offline
 * and online sections, the account setup, the saved copies and a status row. Each control forwards
 * to one model call. The model's change signals come back to the refresh methods, which rewrite
 * the controls from the model's current values. Error and deletion alerts are window-modal message
 * boxes opened with open(), tracked by QPointer and cleared in their finished handlers, so at most
 * one of each is shown.
 */
#include "WickUI/Google/GoogleSlidesSheet.h"

#include "WickUI/Window/NamedPicker.h"
#include "WickCore/Google/GooglePresentationSource.h"
#include "WickUI/Google/CloudSymbol.h"
#include "WickUI/Google/DisclosureGroup.h"
#include "WickUI/Google/GoogleAccountSetup.h"
#include "WickUI/Google/GoogleOfflineSection.h"
#include "WickUI/Google/GoogleOnlineSection.h"
#include "WickUI/Google/GoogleSavedCopies.h"
#include "WickUI/Google/GoogleSlidesModel.h"
#include "WickUI/Google/SegmentedControl.h"
#include "WickUI/Google/SheetText.h"
#include "WickUI/Window/AlertRoom.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace wick {

namespace {

using theme::TextStyle;

constexpr int kInset = 24;
constexpr int kSpacing = 16;
// The picker shows this many leading characters of a deck identifier; see sourceRow.
constexpr int kDeckCharacters = 12;

// Ordered like the mode control's segments, so a segment index maps straight to a mode; for
// example, index 1 is online. modeIndex is the inverse.
const GooglePlaybackMode kModes[] = {GooglePlaybackMode::offline, GooglePlaybackMode::online};

int modeIndex(GooglePlaybackMode mode)
{
    return mode == GooglePlaybackMode::offline ? 0 : 1;
}

} // namespace

GoogleSlidesSheet::GoogleSlidesSheet(GoogleSlidesModel& model, QWidget* parent, const platform::Clock* clock)
    : QDialog(parent), m_model(model)
{
    setWindowTitle(QStringLiteral("Google Slides"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);
    setPalette(theme::darkPalette());
    setAutoFillBackground(true);

    auto* sheetColumn = new QVBoxLayout(this);
    sheetColumn->setContentsMargins(kInset, kInset, kInset, kInset);
    sheetColumn->setSpacing(kSpacing);

    // Header: the title with its cloud, and Done.
    QHBoxLayout* header = sheet::row();
    auto* cloud = new QLabel(this);
    cloud->setPixmap(cloudSymbol(18, theme::primaryText(), devicePixelRatioF()));
    header->addWidget(cloud);
    header->addWidget(sheet::text(QStringLiteral("Google Slides"), TextStyle::title2, this, std::nullopt, true));
    header->addStretch(1);
    QPushButton* done = sheet::button(QStringLiteral("Done"), this);
    header->addWidget(done);
    sheetColumn->addLayout(header);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content widget gets no parent here; setWidget hands it to the scroll area.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // The right margin keeps the content clear of the vertical scroll bar, which is always shown.
    column->setContentsMargins(0, 0, 12, 0);
    column->setSpacing(kSpacing);
    m_scroll->setWidget(content);
    sheetColumn->addWidget(m_scroll, 1);

    column->addWidget(sheet::text(QStringLiteral("Choose an offline copy or an online player for each presentation. "
                                                 "Preparing content never takes it live."),
                                  TextStyle::body, content, theme::secondaryText()));

    QHBoxLayout* linkRow = sheet::row();
    m_link = new QLineEdit(content);
    m_link->setPlaceholderText(QStringLiteral("Original Google Slides deck link"));
    m_link->setAccessibleName(QStringLiteral("Original Google Slides deck link"));
    m_addOffline = sheet::button(QStringLiteral("Add Offline"), content);
    m_addOnline = sheet::button(QStringLiteral("Add Online"), content);
    linkRow->addWidget(m_link, 1);
    linkRow->addWidget(m_addOffline);
    linkRow->addWidget(m_addOnline);
    column->addLayout(linkRow);

    m_presentationRow = new QWidget(content);
    QHBoxLayout* presentationLayout = sheet::row();
    m_presentationRow->setLayout(presentationLayout);
    presentationLayout->addWidget(new QLabel(QStringLiteral("Presentation"), m_presentationRow));
    m_presentation = new NamedPicker(m_presentationRow);
    m_presentation->setAccessibleName(QStringLiteral("Presentation"));
    m_presentation->setMinimumContentsLength(24);
    presentationLayout->addWidget(m_presentation);
    presentationLayout->addStretch(1);
    column->addWidget(m_presentationRow);

    m_modeRow = new QWidget(content);
    auto* modeColumn = new QVBoxLayout(m_modeRow);
    modeColumn->setContentsMargins(0, 0, 0, 0);
    modeColumn->setSpacing(10);
    QHBoxLayout* modeLine = sheet::row();
    modeLine->addWidget(new QLabel(QStringLiteral("Playback mode"), m_modeRow));
    m_mode = new SegmentedControl({QStringLiteral("Offline snapshot"), QStringLiteral("Live online player")}, m_modeRow);
    modeLine->addWidget(m_mode, 1);
    modeColumn->addLayout(modeLine);
    m_offline = new GoogleOfflineSection(model, m_modeRow);
    // Without a CLOCK, the online section uses the model's own clock.
    m_online = new GoogleOnlineSection(model, clock ? clock : &model.clock(), m_modeRow);
    modeColumn->addWidget(m_offline);
    modeColumn->addWidget(m_online);
    column->addWidget(m_modeRow);

    // Created without a parent and given to the disclosure group as its content.
    m_account = new GoogleAccountSetup(model);
    m_accountGroup = new DisclosureGroup(QStringLiteral("Google account setup for offline import"), m_account, content);
    column->addWidget(m_accountGroup);

    m_saved = new GoogleSavedCopies(model, content);
    m_saved->onDelete = [this](const platform::Uuid& id) { askToDelete(id); };
    column->addWidget(m_saved);

    QHBoxLayout* statusRow = sheet::row();
    m_spinner = new QProgressBar(content);
    // A range of 0 to 0 makes QProgressBar show an indeterminate busy animation instead of a fill.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(48, 8);
    m_cancel = sheet::button(QStringLiteral("Cancel"), content);
    m_status = sheet::text(QString(), TextStyle::callout, content, theme::secondaryText());
    statusRow->addWidget(m_spinner);
    statusRow->addWidget(m_cancel);
    statusRow->addWidget(m_status, 1);
    column->addLayout(statusRow);
    column->addStretch(1);

    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_link, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setLink(text); });
    connect(m_addOffline, &QPushButton::clicked, this, [this] { m_model.addSource(GooglePlaybackMode::offline); });
    connect(m_addOnline, &QPushButton::clicked, this, [this] { m_model.addSource(GooglePlaybackMode::online); });
    connect(m_presentation, &QComboBox::activated, this, [this](int index) {
        // An item whose data is not a readable identifier selects nothing, but the refresh below
        // still runs.
        if (const std::optional<platform::Uuid> id = platform::Uuid::parse(m_presentation->itemData(index).toString()))
            m_model.select(*id);
        // A refused choice changes nothing in the model, so no change arrives: show its value again.
        refreshSources();
    });
    // refreshSources runs after every choice because a mode switch the model refuses emits no
    // change, and the control would otherwise keep showing the refused segment.
    m_mode->onChosen = [this](int index) {
        m_model.switchMode(kModes[index]);
        refreshSources();
    };
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model.cancel(); });

    // Each model signal updates only its own part of the sheet; a new source list and a new
    // selection both go through refreshSources.
    connect(&m_model, &GoogleSlidesModel::linkChanged, this, &GoogleSlidesSheet::refreshLink);
    connect(&m_model, &GoogleSlidesModel::sourcesChanged, this, &GoogleSlidesSheet::refreshSources);
    connect(&m_model, &GoogleSlidesModel::selectedSourceIDChanged, this, &GoogleSlidesSheet::refreshSources);
    connect(&m_model, &GoogleSlidesModel::busyChanged, this, &GoogleSlidesSheet::refreshBusy);
    connect(&m_model, &GoogleSlidesModel::statusChanged, this, [this] { m_status->setText(m_model.status()); });
    connect(&m_model, &GoogleSlidesModel::errorChanged, this, &GoogleSlidesSheet::syncErrorAlert);

    // The sheet first shows the model as it already is, since the signals only report later
    // changes.
    refreshLink();
    refreshSources();
    refreshBusy();
    m_status->setText(m_model.status());
}

GoogleSlidesSheet::~GoogleSlidesSheet() = default;

QString GoogleSlidesSheet::sourceRow(const GooglePresentationSource& source)
{
    // Example: deck "abcdefghijklmnop" gives "abcdefghijkl… · " followed by the mode's text; a
    // shorter identifier is kept whole but still gets the ellipsis.
    return source.deck.rawValue().left(kDeckCharacters) + QStringLiteral("\u2026 \u00b7 ") + text(source.mode);
}

void GoogleSlidesSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for example on restoring the window, and
    // keeps the sheet's state; only a show by the application resets it.
    if (event->spontaneous())
        return;
    // Every presentation starts afresh: no secret typed, no deletion pending, setup collapsed.
    m_account->clearSecret();
    m_deleteID.reset();
    // m_deleteID is already cleared when this closes the confirmation, so its finished handler
    // deletes nothing.
    if (m_deleteConfirmation)
        m_deleteConfirmation->done(QMessageBox::Cancel);
    m_accountGroup->setExpanded(false);
    m_online->refresh();
    // An error that arrived while the sheet was hidden gets its alert now.
    syncErrorAlert();
}

void GoogleSlidesSheet::refreshLink()
{
    // Only a different text is written back, so typing keeps its cursor.
    if (m_link->text() != m_model.link())
        m_link->setText(m_model.link());
}

void GoogleSlidesSheet::refreshSources()
{
    const QList<GooglePresentationSource>& sources = m_model.sources();
    m_presentationRow->setVisible(!sources.isEmpty());
    // The picker rows are rebuilt only when the list differs from the one last shown; an unchanged
    // list leaves them as they are.
    if (sources != m_listedSources) {
        QList<std::pair<QString, QVariant>> rows;
        for (const GooglePresentationSource& source : sources)
            rows.append({sourceRow(source), source.id.text()});
        sheet::setRows(m_presentation, rows);
        m_listedSources = sources;
    }
    const std::optional<platform::Uuid>& chosen = m_model.selectedSourceID();
    sheet::showRow(m_presentation, chosen ? QVariant(chosen->text()) : QVariant(), -1);

    const std::optional<GooglePresentationSource> selected = m_model.selected();
    m_modeRow->setVisible(selected.has_value());
    if (selected) {
        m_mode->setCurrent(modeIndex(selected->mode));
        const bool offline = selected->mode == GooglePlaybackMode::offline;
        m_offline->setVisible(offline);
        m_online->setVisible(!offline);
    } else {
        m_mode->setCurrent(-1);
    }
}

void GoogleSlidesSheet::refreshBusy()
{
    // While busy, adding, choosing a presentation and switching mode are disabled, and only then
    // do the spinner and Cancel appear; the link field stays editable.
    const bool busy = m_model.busy();
    m_addOffline->setEnabled(!busy);
    m_addOnline->setEnabled(!busy);
    m_presentation->setEnabled(!busy);
    m_mode->setEnabled(!busy);
    m_spinner->setVisible(busy);
    m_cancel->setVisible(busy);
}

void GoogleSlidesSheet::syncErrorAlert()
{
    const std::optional<QString>& error = m_model.error();
    // Once the model has no error, an open alert is closed with OK, and its finished handler runs
    // as it does for any close.
    if (!error) {
        if (m_errorAlert)
            m_errorAlert->done(QMessageBox::Ok);
        return;
    }
    if (!isVisible())
        return;  // shown when the sheet is
    // A changed error replaces the text of the alert already shown rather than opening a second
    // one.
    if (m_errorAlert) {
        m_errorAlert->setText(*error);
        return;
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, errorTitle, *error, QMessageBox::Ok, this);
    alert->setWindowModality(Qt::WindowModal);
    // Plain text, so the model's sentence is shown as written and never read as rich text.
    alert->setTextFormat(Qt::PlainText);
    giveRoomForTitle(*alert);
    m_errorAlert = alert;
    // However the alert closes (OK, Escape, its window closed), the error is over.
    connect(alert, &QDialog::finished, this, [this, alert] {
        // This compare keeps a closing alert from clearing the pointer to a different one.
        if (m_errorAlert == alert)
            m_errorAlert = nullptr;
        alert->deleteLater();
        // The pointer is cleared before this call, so if setError leads back to syncErrorAlert
        // through errorChanged, there is no alert left to close.
        m_model.setError(std::nullopt);
    });
    // open() shows the alert window-modal and returns at once; the answer arrives through
    // finished.
    alert->open();
}

void GoogleSlidesSheet::askToDelete(const platform::Uuid& snapshotID)
{
    // A second request while a confirmation is shown is ignored, and the first copy stays pending.
    if (m_deleteConfirmation)
        return;
    m_deleteID = snapshotID;
    // NoButton, because both buttons are added by hand below.
    auto* confirmation = new QMessageBox(QMessageBox::Warning, deleteTitle, deleteMessage, QMessageBox::NoButton, this);
    confirmation->setWindowModality(Qt::WindowModal);
    confirmation->setTextFormat(Qt::PlainText);
    // "Cancel" first, then the deletion. Every desktop button layout of Qt puts a destructive
    // role before a reject role, so both take one role and keep the order they are added in;
    // Cancel is still what a cancel role gives (the default and Escape), and the deletion is red
    // like the sheet's other destructive buttons.
    QPushButton* cancel = confirmation->addButton(QStringLiteral("Cancel"), QMessageBox::ActionRole);
    QPushButton* remove = sheet::destructiveButton(deleteButton, confirmation);
    confirmation->addButton(remove, QMessageBox::ActionRole);
    confirmation->setDefaultButton(cancel);
    confirmation->setEscapeButton(cancel);
    giveRoomForTitle(*confirmation);
    m_deleteConfirmation = confirmation;
    connect(confirmation, &QDialog::finished, this, [this, confirmation, remove] {
        // The clicked button is read before deleteLater. Escape, Cancel and closing the window all
        // leave it unequal to the deletion button.
        const bool confirmed = confirmation->clickedButton() == remove;
        if (m_deleteConfirmation == confirmation)
            m_deleteConfirmation = nullptr;
        confirmation->deleteLater();
        finishDeletion(confirmed);
    });
    confirmation->open();
}

void GoogleSlidesSheet::finishDeletion(bool confirmed)
{
    // Only the destructive button deletes, and only the copy that asked.
    if (confirmed && m_deleteID)
        m_model.deleteSnapshot(*m_deleteID);
    // The pending id is dropped whatever the answer, so a later confirmation cannot act on this
    // copy.
    m_deleteID.reset();
}

} // namespace wick

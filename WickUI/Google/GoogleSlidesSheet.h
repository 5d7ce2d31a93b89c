#pragma once

#include "Platform/Core/Uuid.h"

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace wick {

namespace platform {
class Clock;
}

class DisclosureGroup;
class GoogleAccountSetup;
class GoogleOfflineSection;
class GoogleOnlineSection;
class GoogleSavedCopies;
class GoogleSlidesModel;
class SegmentedControl;
struct GooglePresentationSource;

// The Google Slides sheet: the one place where the operator registers Google decks by their
// link, chooses for each whether it plays as a static offline copy or as the live captured browser
// window, sets up the read-only account, prepares, accepts, loads and deletes offline copies, and
// drives the live window (GoogleOnlineSection). A window-modal dialog of fixed size over the
// operator window, in the dark palette.
//
// It keeps nothing of the workspace but the secret being typed and the copy whose deletion awaits
// confirmation, both forgotten at every presentation: every control edits a model field or calls
// one model command, and the status line and the error alert show the model's own sentences.
// Closing it calls nothing on the model: operations, the capture and on-air output continue.
class GoogleSlidesSheet final : public QDialog {
public:
    static constexpr int sheetWidth = 900;
    static constexpr int sheetHeight = 700;
    static inline const QString errorTitle = QStringLiteral("Google action blocked");
    static inline const QString deleteTitle = QStringLiteral("Delete this offline copy?");
    static inline const QString deleteMessage =
        QStringLiteral("The saved local snapshot will be removed. Already loaded playlist pages remain in memory. "
                       "The Google source is unchanged.");
    static inline const QString deleteButton = QStringLiteral("Delete Cached Copy");

    // CLOCK is the model's monotonic clock, for the live window's freshness; the system's when null.
    GoogleSlidesSheet(GoogleSlidesModel& model, QWidget* parent, const platform::Clock* clock = nullptr);
    ~GoogleSlidesSheet() override;

    // A picker row: the deck identifier's first 12 characters, "… · " and the mode.
    static QString sourceRow(const GooglePresentationSource& source);

    // The parts, for the operator window's placement and for tests.
    QLineEdit* linkField() const { return m_link; }
    QComboBox* presentationPicker() const { return m_presentation; }
    SegmentedControl* modePicker() const { return m_mode; }
    GoogleOfflineSection* offlineSection() const { return m_offline; }
    GoogleOnlineSection* onlineSection() const { return m_online; }
    DisclosureGroup* accountGroup() const { return m_accountGroup; }
    GoogleAccountSetup* accountSetup() const { return m_account; }
    GoogleSavedCopies* savedCopies() const { return m_saved; }
    QProgressBar* spinner() const { return m_spinner; }
    QPushButton* statusCancel() const { return m_cancel; }
    QLabel* statusLine() const { return m_status; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // The alerts while they are shown; null otherwise.
    QMessageBox* errorAlert() const { return m_errorAlert; }
    QMessageBox* deleteConfirmation() const { return m_deleteConfirmation; }
    const std::optional<platform::Uuid>& pendingDeletion() const { return m_deleteID; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshSources();
    void refreshBusy();
    void refreshLink();
    void syncErrorAlert();
    void askToDelete(const platform::Uuid& snapshotID);
    void finishDeletion(bool confirmed);

    GoogleSlidesModel& m_model;

    QLineEdit* m_link;
    QPushButton* m_addOffline;
    QPushButton* m_addOnline;
    QWidget* m_presentationRow;
    QComboBox* m_presentation;
    QWidget* m_modeRow;
    SegmentedControl* m_mode;
    GoogleOfflineSection* m_offline;
    GoogleOnlineSection* m_online;
    DisclosureGroup* m_accountGroup;
    GoogleAccountSetup* m_account;
    GoogleSavedCopies* m_saved;
    QProgressBar* m_spinner;
    QPushButton* m_cancel;
    QLabel* m_status;
    QScrollArea* m_scroll;

    QList<GooglePresentationSource> m_listedSources;
    std::optional<platform::Uuid> m_deleteID;
    QPointer<QMessageBox> m_errorAlert;
    QPointer<QMessageBox> m_deleteConfirmation;
};

} // namespace wick

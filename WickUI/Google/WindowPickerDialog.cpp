/*
 * Shows the windows the directory lists, after filtering, in a non-modal dialog and reports one
 * outcome to the observer. activate stores the exclusions and the observer, and present builds the
 * dialog and starts the thumbnail job. finish and deactivate both end a presentation: they clear
 * m_active, stop the thumbnails, and disconnect and close the dialog. Only finish then calls
 * chosen or cancelled, using a local copy of the observer. The rows of m_offered match the list's
 * rows one for one, and both the thumbnail delivery and finish index by that row.
 */
#include "WickUI/Google/WindowPickerDialog.h"

#include "Platform/Core/Graphemes.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/WorkPool.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace wick {

namespace {

constexpr int kShownTitleCharacters = 160;

// An empty name or title is replaced by a fixed word, and a title is cut with Graphemes::prefix to
// kShownTitleCharacters. For example, an application "Editor" with title "notes" at 1280 by 720
// gives "Editor · notes (1280 × 720)".
QString labelOf(const platform::CapturableWindow& window)
{
    const QString application =
        window.applicationName.isEmpty() ? QStringLiteral("Unknown application") : window.applicationName;
    const QString title = window.title.isEmpty() ? QStringLiteral("Untitled window")
                                                 : platform::Graphemes::prefix(window.title, kShownTitleCharacters);
    return QStringLiteral("%1 \u00b7 %2 (%3 \u00d7 %4)").arg(application, title).arg(window.width).arg(window.height);
}

} // namespace

WindowPickerDialog::WindowPickerDialog(std::shared_ptr<platform::WindowDirectory> directory)
    : m_directory(std::move(directory))
{
}

WindowPickerDialog::~WindowPickerDialog()
{
    deactivate();
}

QList<platform::CapturableWindow> WindowPickerDialog::offered(const QList<platform::CapturableWindow>& windows,
                                                              const Exclusions& exclusions)
{
    QList<platform::CapturableWindow> result;
    for (const platform::CapturableWindow& window : windows) {
        // Windows that are unmapped or have no area have nothing to show, so they are skipped.
        if (!window.mapped || window.width <= 0 || window.height <= 0)
            continue;
        // A processID of 0 turns off the own-process filter; the application and window ID filters
        // still apply.
        if (exclusions.processID > 0 && window.processID == exclusions.processID)
            continue;
        if (!window.applicationID.isEmpty() && exclusions.applicationIDs.contains(window.applicationID))
            continue;
        if (exclusions.windowIDs.contains(window.id))
            continue;
        result.append(window);
    }
    return result;
}

void WindowPickerDialog::activate(Exclusions exclusions, Observer observer)
{
    // Any earlier presentation is withdrawn silently, with no observer call, before the new
    // observer replaces the old one.
    deactivate();
    m_exclusions = std::move(exclusions);
    m_observer = std::move(observer);
    m_active = true;
}

void WindowPickerDialog::present()
{
    // Nothing happens before activate, or while a dialog is already shown, so a second present
    // never stacks dialogs.
    if (!m_active || m_dialog)
        return;
    QList<platform::CapturableWindow> windows;
    try {
        windows = m_directory->windows();
    } catch (const OperatorError&) {
        m_active = false;
        // The presentation is marked inactive before the callback runs. The exchange clears the
        // callback so that it can run only once.
        if (auto failed = std::exchange(m_observer.failed, nullptr))
            failed();
        return;
    }
    m_offered = offered(windows, m_exclusions);

    // The dialog has no parent, and WA_DeleteOnClose deletes it on close; m_dialog, a QPointer,
    // then reads null.
    auto* dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Share a Window"));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("Select the window to share. Nothing is shared before you "
                                                "choose Share."),
                                 dialog));
    auto* list = new QListWidget(dialog);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setIconSize(thumbnailSize);
    // Every row holds the picture's room from the start, so rows do not jump as pictures arrive.
    QPixmap placeholder(thumbnailSize);
    placeholder.fill(Qt::transparent);
    for (const platform::CapturableWindow& window : m_offered)
        list->addItem(new QListWidgetItem(QIcon(placeholder), labelOf(window)));
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* share = buttons->addButton(QStringLiteral("Share"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    // Share stays disabled until currentRowChanged reports a row of 0 or more.
    share->setEnabled(false);
    layout->addWidget(buttons);
    QObject::connect(list, &QListWidget::currentRowChanged, share, [share](int row) { share->setEnabled(row >= 0); });
    QObject::connect(list, &QListWidget::itemDoubleClicked, dialog, [this] { finish(true); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [this] { finish(true); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, [this] { finish(false); });
    // Closing the window is a cancellation.
    QObject::connect(dialog, &QDialog::finished, dialog, [this] { finish(false); });
    m_dialog = dialog;
    m_list = list;
    startThumbnails(list);
    dialog->resize(640, 480);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void WindowPickerDialog::startThumbnails(QListWidget* list)
{
    stopThumbnails();
    QList<uint32_t> windows;
    // Only the first maxThumbnails windows are read; later rows keep the placeholder. Position i
    // in the windows list is row i of the list widget.
    for (const platform::CapturableWindow& window : m_offered.mid(0, maxThumbnails))
        windows.append(window.id);
    if (windows.isEmpty())
        return;
    // Each presentation gets a fresh flag; stopThumbnails has already set the previous job's flag.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    m_thumbnailsStopped = stopped;
    QPointer<QListWidget> rows(list);
    // The job holds the directory and its own stop flag, never the picker: it may outlive both.
    platform::workPool().start([directory = m_directory, windows, stopped, rows] {
        // The flag is checked between windows, so a stop takes effect only after the thumbnail
        // being read returns.
        for (int row = 0; row < windows.size() && !stopped->load(); ++row) {
            const QImage picture = directory->thumbnail(windows[row], thumbnailSize);
            if (picture.isNull() || stopped->load())
                continue;
            // Delivered through the list: a list deleted meanwhile receives nothing.
            QMetaObject::invokeMethod(
                rows.data(),
                [rows, row, picture, stopped] {
                    // This runs on the main thread later, so the flag, the list and the row are
                    // checked again: the presentation may have ended, or the list may have been
                    // deleted, since the picture was queued.
                    if (stopped->load() || !rows || row >= rows->count())
                        return;
                    rows->item(row)->setIcon(QIcon(QPixmap::fromImage(picture)));
                },
                Qt::QueuedConnection);
        }
    });
}

void WindowPickerDialog::stopThumbnails()
{
    // The exchange sets the flag once and leaves no flag behind, so later calls do nothing.
    if (auto stopped = std::exchange(m_thumbnailsStopped, nullptr))
        stopped->store(true);
}

void WindowPickerDialog::finish(bool share)
{
    // Calls after the presentation has ended are ignored.
    if (!m_active)
        return;
    const int row = m_list ? m_list->currentRow() : -1;
    // Share with no valid row leaves the dialog open and the presentation active.
    if (share && (row < 0 || row >= m_offered.size()))
        return;  // Share needs a selection
    m_active = false;
    stopThumbnails();
    // The observer is moved out before the dialog is closed and before the callback runs, so a
    // callback that calls activate installs its new observer without it being overwritten.
    Observer observer = std::exchange(m_observer, {});
    QList<platform::CapturableWindow> chosen;
    if (share)
        chosen.append(m_offered[row]);
    if (QDialog* dialog = m_dialog) {
        m_dialog = nullptr;
        // Disconnecting first keeps close() from emitting finished into finish(false).
        dialog->disconnect();
        dialog->close();
    }
    if (share && observer.chosen)
        observer.chosen(chosen);
    else if (!share && observer.cancelled)
        observer.cancelled();
}

// Ends a presentation without any observer call and may be called again. The destructor uses it so
// that no dialog stays connected to lambdas that capture this picker.
void WindowPickerDialog::deactivate()
{
    m_active = false;
    stopThumbnails();
    m_observer = {};
    if (QDialog* dialog = m_dialog) {
        m_dialog = nullptr;
        dialog->disconnect();
        dialog->close();
    }
}

} // namespace wick

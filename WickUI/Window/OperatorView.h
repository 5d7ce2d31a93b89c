#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <optional>

#include <QDialog>
#include <QKeySequence>
#include <QList>
#include <QMessageBox>
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTimer;

namespace wick {

class ElidedLabel;
class MagneticTimelineView;
class SlideThumbnailCache;
class WickModel;

// The content of the operator window: the header commands, the monitors, the transport, the
// status line, the feed and monitoring controls, the test output row, the item inspector and the
// timeline strip, with the sheets and dialogs they open. It holds no show data: it draws the
// model's values and every action is one model call. The few fields of its own steer its sheets
// and the unsaved-changes dialog.
class OperatorView : public QWidget {
    Q_OBJECT
public:
    static inline const QString kNewAction = QStringLiteral("new");
    static inline const QString kOpenAction = QStringLiteral("open");
    static inline const QString kExternalAction = QStringLiteral("external");
    static constexpr int kMinimumWidth = 1080;
    // The least height the window ever has; its layout asks more (the strip with its cards whole,
    // the transport and the monitors at their least picture), but never more than the free area
    // of a 1280x720 screen below a title bar.
    static constexpr int kMinimumHeight = 600;
    static constexpr int kDefaultHeight = 960;
    static constexpr int kStripMinimumHeight = 250;
    static constexpr int kStripIdealHeight = 260;
    // How often a waiting outside request looks whether the window is free, in milliseconds.
    static constexpr int kOutsideWaitInterval = 200;

    explicit OperatorView(WickModel& model, QWidget* parent = nullptr);
    ~OperatorView() override;

    WickModel& model() const { return m_model; }

    // The view's own state.
    bool showSlide() const { return m_showSlide; }
    void setShowSlide(bool show);
    const QString& newTitle() const { return m_newTitle; }
    const QString& newBody() const { return m_newBody; }
    const std::optional<QString>& replaceAction() const { return m_replaceAction; }
    const std::optional<QUrl>& externalOpenURL() const { return m_externalOpenURL; }

    // A timeline package the system or another program asks the application to open: only a
    // local file URL whose path ends in the package extension. It never takes the show from the
    // operator: while the model works, or a panel, sheet or question of the window is open, it is
    // held back (the latest one) and the status line says so by its name until it is asked about
    // once the window is free; with unsaved changes, or while the output is not disabled, the
    // question decides (with no default answer); otherwise it opens at once.
    // LAUNCH: named on the command line that started the application, the operator's own
    // command at a moment when nothing is on air: a package that cannot be opened is shown in
    // the error alert, as for the Open panel.
    void openURL(const QUrl& url, bool launch = false);

    // The sheets and dialogs, while they exist (for the window's tests and screenshots).
    QDialog* slideSheet() const { return m_slideSheet; }
    QDialog* googleSheet() const { return m_googleSheet; }
    // The question before the timeline is replaced (unsaved changes, or an outside open while the
    // output is not disabled): made afresh at every showing, so no earlier answer is its default.
    QMessageBox* unsavedDialog() const { return m_unsavedDialog; }
    QMessageBox* errorAlert() const { return m_errorAlert; }

signals:
    // "Output window": the window with this identifier is to be opened or brought forward.
    void openWindowRequested(const QString& id);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeTransport();
    QWidget* makeOutputServer();
    QWidget* makeBanner();
    QWidget* makeLeftColumn();
    QPushButton* makeButton(const QString& text, const QString& name);

    void refresh();
    void refreshTitle();
    void refreshError();
    void refreshGoogleSheet();
    void setReplaceAction(const std::optional<QString>& action);
    QMessageBox* makeQuestion(bool fromOutside);
    void unsavedFinished(QMessageBox* question);
    void considerOutsideOpen(const QString& package);
    void askOutside(const QString& package);
    bool busyForOutside() const;
    // Unsaved changes, or an output that opening would disable.
    bool openingLosesSomething() const;
    void outsideWaitTick();
    void askNew();
    void askOpen();
    void buildSlideSheet();
    void focusStrip(Qt::FocusReason reason);

    WickModel& m_model;
    // One cache for the strip's cards and the Preview monitor: a slide is decoded once for both.
    SlideThumbnailCache* m_thumbnails = nullptr;
    MagneticTimelineView* m_strip = nullptr;
    // The keys of Take and Next, which are held back while a text editor has the focus.
    QList<QKeySequence> m_outputKeys;

    bool m_showSlide = false;
    QString m_newTitle = QStringLiteral("A new idea");
    QString m_newBody = QStringLiteral("Give it a moment.");
    std::optional<QString> m_replaceAction;
    std::optional<QUrl> m_externalOpenURL;
    // The one outside request that waits for the window to be free; ASK: it is asked about
    // then, whatever the state (false only behind the save the operator chose in its question).
    struct WaitingOpen {
        QString package;
        bool ask = true;
    };
    std::optional<WaitingOpen> m_waitingOutside;
    QTimer* m_outsideWait = nullptr;

    QLineEdit* m_titleField = nullptr;
    QLabel* m_unsavedMark = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_google = nullptr;
    QPushButton* m_addFiles = nullptr;
    QPushButton* m_addSlide = nullptr;
    QPushButton* m_take = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_blackout = nullptr;
    QPushButton* m_disable = nullptr;
    ElidedLabel* m_nextLine = nullptr;
    ElidedLabel* m_status = nullptr;
    QLabel* m_serverStatus = nullptr;
    QPushButton* m_outputWindow = nullptr;
    QPushButton* m_copyTestLink = nullptr;
    QPushButton* m_stopTest = nullptr;
    QPushButton* m_startTest = nullptr;
    QSplitter* m_vertical = nullptr;
    QSplitter* m_horizontal = nullptr;

    QPointer<QDialog> m_slideSheet;
    QLabel* m_slideInsertion = nullptr;
    QLineEdit* m_slideTitle = nullptr;
    QPlainTextEdit* m_slideBody = nullptr;
    QPointer<QDialog> m_googleSheet;
    QPointer<QMessageBox> m_unsavedDialog;
    QPointer<QMessageBox> m_errorAlert;
};

} // namespace wick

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
class OutsideOpenRequest;
class OutsideRequestBar;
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
    static constexpr int kMinimumWidth = 1080;
    // The least height the window ever has; its layout asks more (the strip with its cards whole,
    // the transport and the monitors at their least picture), but never more than the free area
    // of a 1280x720 screen below a title bar.
    static constexpr int kMinimumHeight = 600;
    static constexpr int kDefaultHeight = 960;
    static constexpr int kStripMinimumHeight = 250;
    static constexpr int kStripIdealHeight = 260;

    explicit OperatorView(WickModel& model, QWidget* parent = nullptr);
    ~OperatorView() override;

    WickModel& model() const { return m_model; }

    // The view's own state.
    bool showSlide() const { return m_showSlide; }
    void setShowSlide(bool show);
    const QString& newTitle() const { return m_newTitle; }
    const QString& newBody() const { return m_newBody; }
    const std::optional<QString>& replaceAction() const { return m_replaceAction; }

    // A timeline package the system or another program asks the application to open: the rules
    // of OutsideOpenRequest decide, and its bar beside the show asks.
    // LAUNCH: named on the command line that started the application, the operator's own
    // command at a moment when nothing is on air: a package that cannot be opened is shown in
    // the error alert, as for the Open panel.
    void openURL(const QUrl& url, bool launch = false);

    // The sheets and dialogs, while they exist (for the window's tests and screenshots).
    QDialog* slideSheet() const { return m_slideSheet; }
    QDialog* googleSheet() const { return m_googleSheet; }
    // The question before New or Open replaces a timeline with unsaved changes: made afresh at
    // every showing, so no earlier answer is its default.
    QMessageBox* unsavedDialog() const { return m_unsavedDialog; }
    QMessageBox* errorAlert() const { return m_errorAlert; }
    // The request from outside and its bar.
    OutsideOpenRequest& outsideRequest() const { return *m_outside; }
    OutsideRequestBar* outsideBar() const { return m_outsideBar; }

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
    QMessageBox* makeQuestion();
    void unsavedFinished(QMessageBox* question);
    // A panel, sheet, alert or question of the window's own is open.
    bool busyForOutside() const;
    // INSPECTOR in a column under the bar of requests from outside.
    QWidget* besideOutsideBar(QWidget* inspector);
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
    OutsideOpenRequest* m_outside = nullptr;
    OutsideRequestBar* m_outsideBar = nullptr;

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

#include "WickUI/Window/OperatorView.h"

#include "WickUI/Google/GoogleSlidesModel.h"
#include "WickUI/Google/GoogleSlidesSheet.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/AlertRoom.h"
#include "WickUI/Window/ElidedLabel.h"
#include "WickUI/Window/MagneticTimelineView.h"
#include "WickUI/Window/OutsideOpenRequest.h"
#include "WickUI/Window/OutsideRequestBar.h"
#include "WickUI/Window/PlainText.h"
#include "WickUI/Window/PresentationAudioControls.h"
#include "WickUI/Window/TimelineInspector.h"
#include "WickUI/Window/SlideThumbnailCache.h"
#include "WickUI/Window/TextEditing.h"
#include "WickUI/Window/TimelineMonitors.h"
#include "WickUI/Window/VideoClock.h"
#include "WickUI/Window/Icons.h"
#include "WickUI/Window/Theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>

#include <algorithm>
#include <utility>

namespace wick {

namespace {

using theme::TextStyle;

const QString kCleanOutputID = QStringLiteral("clean-output");

// A band painted in one colour, possibly translucent over what lies beneath.
class Band : public QWidget {
public:
    Band(QColor colour, QWidget* parent = nullptr) : QWidget(parent), m_colour(colour) { }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

// A window-wide key for BUTTON that clicks it at once, and only while it is enabled and shown. (A
// button's own shortcut clicks it after a 100 ms animation, too late for an on-air Take.) The
// keys that change the output are held back while the operator types (OperatorView::event).
QKeySequence bindKey(QPushButton* button, const QKeySequence& key)
{
    auto* shortcut = new QShortcut(key, button);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] {
        if (button->isEnabled() && button->isVisible())
            button->click();
    });
    // The first key bound is the one the button names (Ctrl+Return, not the keypad's Enter).
    if (button->toolTip().isEmpty())
        button->setToolTip(key.toString(QKeySequence::NativeText));
    return key;
}

QLabel* label(const QString& text, TextStyle style, const QColor& colour, QWidget* parent)
{
    auto* result = new QLabel(text, parent);
    // Lines such as the insertion point name decks and items, whose titles come from outside.
    result->setTextFormat(Qt::PlainText);
    theme::style(*result, style, colour);
    return result;
}

} // namespace

OperatorView::OperatorView(WickModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("operatorView"));
    m_thumbnails = new SlideThumbnailCache(this);
    // The height is the layout's: never less than it takes to show the item on air whole in the
    // strip, the transport and both monitors at their least picture, which fits a 1280x720
    // screen (the column's lower part scrolls).
    setMinimumWidth(kMinimumWidth);
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, theme::windowBackground());
    setPalette(ground);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(makeHeader());

    m_horizontal = new QSplitter(Qt::Horizontal);
    m_horizontal->setChildrenCollapsible(false);
    m_horizontal->addWidget(makeLeftColumn());
    auto* inspector = new TimelineInspector(&m_model, m_horizontal);
    inspector->setMinimumWidth(265);
    inspector->setMaximumWidth(340);
    m_horizontal->addWidget(besideOutsideBar(inspector));
    m_horizontal->setStretchFactor(0, 1);
    m_horizontal->setStretchFactor(1, 0);
    m_horizontal->setSizes({1440 - 290, 290});

    m_vertical = new QSplitter(Qt::Vertical);
    m_vertical->setObjectName(QStringLiteral("verticalSplit"));
    m_vertical->setChildrenCollapsible(false);
    m_vertical->addWidget(m_horizontal);
    auto* strip = new MagneticTimelineView(&m_model, m_thumbnails, m_vertical);
    m_strip = strip;
    // At least 250 and ideally 260, but never less than its row of cards needs whole (the on-air
    // tag and the advance line are at the cards' foot): at every window size the split keeps it
    // there, and a larger window gives the room to the monitors.
    const int stripHeight = std::max({kStripMinimumHeight, kStripIdealHeight, strip->minimumSizeHint().height()});
    strip->setMinimumHeight(std::max(kStripMinimumHeight, strip->minimumSizeHint().height()));
    m_vertical->addWidget(strip);
    m_vertical->setStretchFactor(0, 1);
    m_vertical->setStretchFactor(1, 0);
    m_vertical->setSizes({kDefaultHeight, stripHeight});
    outer->addWidget(m_vertical, 1);
    outer->addWidget(makeBanner());

    const auto update = [this] { refresh(); };
    for (const auto signal : {&WickModel::showChanged, &WickModel::workingChanged, &WickModel::dirtyChanged,
                              &WickModel::statusChanged, &WickModel::servingChanged,
                              &WickModel::serverStatusChanged})
        connect(&m_model, signal, this, update);
    connect(&m_model, &WickModel::showChanged, this, &OperatorView::refreshTitle);
    connect(&m_model, &WickModel::errorChanged, this, &OperatorView::refreshError);
    // Another timeline in place: the keys go to the strip again, as at launch, never into the
    // new timeline's title.
    connect(&m_model, &WickModel::timelineReplaced, this, [this] { focusStrip(Qt::OtherFocusReason); });
    connect(&m_model, &WickModel::googleSheetRequestedChanged, this, &OperatorView::refreshGoogleSheet);
    connect(&m_model, &WickModel::insertionLabelChanged, this, [this] {
        if (m_slideInsertion)
            m_slideInsertion->setText(QStringLiteral("Insert at: ") + m_model.insertionLabel());
    });
    refresh();
    refreshTitle();
    // The window opens with the focus on the strip, never in a text field: the operator's first
    // Ctrl+Right is Next. A click that lands on nothing focusable comes back here.
    setFocusPolicy(Qt::ClickFocus);
    focusStrip(Qt::OtherFocusReason);
    // What the model already asks for when the window comes.
    QMetaObject::invokeMethod(this, [this] { refreshError(); refreshGoogleSheet(); }, Qt::QueuedConnection);
}

OperatorView::~OperatorView()
{
    // The bar answers to the request, and the request asks the view whether it is busy: both go
    // while the view is whole.
    delete m_outsideBar;
    delete m_outside;
}

bool OperatorView::event(QEvent* event)
{
    // Asked before a key of the window fires: while the focus is in a text editor, the editor
    // takes the keys that would change the output (or lets them fall unused), so typing notes or a
    // title never takes an item or starts the next one. Saving is not among them.
    if (event->type() == QEvent::ShortcutOverride && editsText(QApplication::focusWidget())) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (m_outputKeys.contains(QKeySequence(key->keyCombination()))) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void OperatorView::keyPressEvent(QKeyEvent* event)
{
    // Escape leaves the editor the operator was typing in, for the timeline strip.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier
        && editsText(QApplication::focusWidget())) {
        focusStrip(Qt::ShortcutFocusReason);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OperatorView::focusInEvent(QFocusEvent* event)
{
    // A click on anything that takes no focus of its own (a monitor, a label, the window's ground)
    // lands here: it leaves the editor, and the focus goes to the strip.
    QWidget::focusInEvent(event);
    focusStrip(event->reason());
}

void OperatorView::focusStrip(Qt::FocusReason reason)
{
    m_strip->scrollArea()->setFocus(reason);
}

QPushButton* OperatorView::makeButton(const QString& text, const QString& name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setAccessibleName(text);
    return button;
}

QWidget* OperatorView::makeHeader()
{
    auto* header = new Band(theme::headerBackground());
    header->setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(header);
    // Less above and below than at the sides: the window must fit a laptop screen's height.
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(14);

    auto* mark = new QLabel;
    mark->setObjectName(QStringLiteral("productMark"));
    mark->setPixmap(icons::pixmap(icons::Symbol::productMark, 22, theme::orange(), devicePixelRatioF()));
    mark->setAccessibleName(QStringLiteral("Stagelark"));
    row->addWidget(mark, 0, Qt::AlignVCenter);

    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    QLabel* product = label(QStringLiteral("Stagelark"), TextStyle::title3, theme::primaryText(), header);
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    names->addWidget(product);
    names->addWidget(label(QStringLiteral("PART OF THE TESSALINE FAMILY"), TextStyle::system9, theme::secondaryText(), header));
    row->addLayout(names);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(30);
    QPalette line = divider->palette();
    line.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.15f));
    divider->setPalette(line);
    row->addWidget(divider, 0, Qt::AlignVCenter);

    m_titleField = new QLineEdit;
    m_titleField->setObjectName(QStringLiteral("titleField"));
    m_titleField->setFrame(false);
    m_titleField->setPlaceholderText(QStringLiteral("Event title"));
    m_titleField->setAccessibleName(QStringLiteral("Event title"));
    m_titleField->setMaximumWidth(220);
    m_titleField->setFont(theme::font(TextStyle::callout));
    QPalette field = m_titleField->palette();
    field.setColor(QPalette::Base, Qt::transparent);
    m_titleField->setPalette(field);
    connect(m_titleField, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.rename(text); });
    // The model may keep less than was typed (its limit, or nothing while it works): once the
    // operator leaves the field it shows what the model holds.
    connect(m_titleField, &QLineEdit::editingFinished, this, [this] {
        if (m_titleField->text() != m_model.show().document().title)
            m_titleField->setText(m_model.show().document().title);
    });
    row->addWidget(m_titleField);

    m_unsavedMark = label(QStringLiteral("Unsaved"), TextStyle::caption2, theme::orange(), header);
    m_unsavedMark->setObjectName(QStringLiteral("unsavedMark"));
    row->addWidget(m_unsavedMark);
    row->addStretch(1);

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(60, 8);
    m_progress->setAccessibleName(QStringLiteral("Working"));
    row->addWidget(m_progress);

    m_new = makeButton(QStringLiteral("New"), QStringLiteral("newButton"));
    connect(m_new, &QPushButton::clicked, this, &OperatorView::askNew);
    m_open = makeButton(QStringLiteral("Open\u2026"), QStringLiteral("openButton"));
    connect(m_open, &QPushButton::clicked, this, &OperatorView::askOpen);
    m_save = makeButton(QStringLiteral("Save\u2026"), QStringLiteral("saveButton"));
    bindKey(m_save, QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(m_save, &QPushButton::clicked, this, [this] { m_model.chooseSave(); });
    m_google = makeButton(QStringLiteral("Google Slides\u2026"), QStringLiteral("googleButton"));
    m_google->setIcon(icons::icon(icons::Symbol::cloud, theme::primaryText()));
    connect(m_google, &QPushButton::clicked, this, [this] { m_model.setGoogleSheetRequested(true); });
    m_addFiles = makeButton(QStringLiteral("Add files\u2026"), QStringLiteral("addFilesButton"));
    m_addFiles->setIcon(icons::icon(icons::Symbol::plus, theme::primaryText()));
    connect(m_addFiles, &QPushButton::clicked, this, [this] { m_model.chooseFile(); });
    m_addSlide = makeButton(QStringLiteral("Add slide\u2026"), QStringLiteral("addSlideButton"));
    connect(m_addSlide, &QPushButton::clicked, this, [this] { setShowSlide(true); });
    for (QPushButton* button : {m_new, m_open, m_save, m_google, m_addFiles, m_addSlide})
        row->addWidget(button);
    return header;
}

QWidget* OperatorView::makeTransport()
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("transport"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(12);
    const QFont large = theme::font(TextStyle::body);
    m_take = makeButton(QStringLiteral("Take Preview"), QStringLiteral("takeButton"));
    m_take->setIcon(icons::icon(icons::Symbol::takeArrow, Qt::black));
    m_outputKeys.append(bindKey(m_take, QKeySequence(Qt::CTRL | Qt::Key_Return)));
    // The keypad's Enter is the same key to an operator.
    m_outputKeys.append(
        bindKey(m_take, QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Enter))));
    m_take->setDefault(false);
    QPalette prominent = m_take->palette();
    prominent.setColor(QPalette::Button, theme::orange());
    prominent.setColor(QPalette::ButtonText, Qt::black);
    prominent.setColor(QPalette::Disabled, QPalette::Button, theme::orange().darker(260));
    prominent.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0, 0, 0, 140));
    m_take->setPalette(prominent);
    connect(m_take, &QPushButton::clicked, this, [this] { m_model.take(); });

    m_next = makeButton(QStringLiteral("Next item"), QStringLiteral("nextButton"));
    m_next->setIcon(icons::icon(icons::Symbol::forwardEnd, theme::primaryText()));
    m_outputKeys.append(bindKey(m_next, QKeySequence(Qt::CTRL | Qt::Key_Right)));
    connect(m_next, &QPushButton::clicked, this, [this] { m_model.next(); });
    m_clear = makeButton(QStringLiteral("Clear"), QStringLiteral("clearButton"));
    connect(m_clear, &QPushButton::clicked, this, [this] { m_model.clear(); });
    m_blackout = makeButton(QStringLiteral("Blackout"), QStringLiteral("blackoutButton"));
    connect(m_blackout, &QPushButton::clicked, this, [this] { m_model.blackout(); });
    m_disable = makeButton(QStringLiteral("Disable Output"), QStringLiteral("disableButton"));
    m_disable->setIcon(icons::icon(icons::Symbol::power, theme::primaryText()));
    connect(m_disable, &QPushButton::clicked, this, [this] { m_model.disable(); });
    for (QPushButton* button : {m_take, m_next, m_clear, m_blackout, m_disable}) {
        button->setFont(large);
        button->setMinimumHeight(34);
        button->setIconSize(QSize(16, 16));
        controls->addWidget(button);
    }
    controls->addStretch(1);
    column->addLayout(controls);

    auto* nextRow = new QHBoxLayout;
    m_nextLine = new ElidedLabel(1);
    m_nextLine->setObjectName(QStringLiteral("nextLine"));
    theme::style(*m_nextLine, TextStyle::caption, theme::secondaryText());
    nextRow->addWidget(m_nextLine, 1);
    nextRow->addWidget(new VideoClock(m_model.movie(), block));
    column->addLayout(nextRow);
    return block;
}

QWidget* OperatorView::makeOutputServer()
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("outputServer"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_serverStatus = label(QString(), TextStyle::caption2, theme::secondaryText(), row);
    m_serverStatus->setObjectName(QStringLiteral("serverStatus"));
    layout->addWidget(m_serverStatus);
    layout->addStretch(1);
    m_outputWindow = makeButton(QStringLiteral("Output window"), QStringLiteral("outputWindowButton"));
    m_outputWindow->setIcon(icons::icon(icons::Symbol::display, theme::primaryText()));
    connect(m_outputWindow, &QPushButton::clicked, this, [this] { emit openWindowRequested(kCleanOutputID); });
    m_copyTestLink = makeButton(QStringLiteral("Copy test link"), QStringLiteral("copyTestLinkButton"));
    connect(m_copyTestLink, &QPushButton::clicked, this, [this] { m_model.copyOutputURL(); });
    m_stopTest = makeButton(QStringLiteral("Stop test"), QStringLiteral("stopTestButton"));
    connect(m_stopTest, &QPushButton::clicked, this, [this] { m_model.stopServer(); });
    m_startTest = makeButton(QStringLiteral("Start local test"), QStringLiteral("startTestButton"));
    connect(m_startTest, &QPushButton::clicked, this, [this] { m_model.startServer(); });
    for (QPushButton* button : {m_outputWindow, m_copyTestLink, m_stopTest, m_startTest}) {
        button->setFont(theme::font(TextStyle::smallControl));
        button->setIconSize(QSize(13, 13));
        layout->addWidget(button);
    }
    return row;
}

QWidget* OperatorView::makeLeftColumn()
{
    auto* left = new QWidget;
    left->setObjectName(QStringLiteral("leftColumn"));
    // At least 700 wide. In height the monitors and the transport come first: what lies below
    // them (the status lines, the feed and monitoring controls, the test output row) scrolls
    // when the window is too low for it, as on a laptop screen, and shows whole on a larger one.
    left->setMinimumWidth(700);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(20, 10, 20, 8);
    column->setSpacing(10);
    auto* monitors = new TimelineMonitors(&m_model, m_thumbnails, left);
    monitors->setObjectName(QStringLiteral("monitors"));
    column->addWidget(monitors, 0);
    column->addWidget(makeTransport());

    auto* below = new QWidget;
    below->setObjectName(QStringLiteral("belowTransport"));
    auto* lines = new QVBoxLayout(below);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(10);
    m_status = new ElidedLabel(3);
    m_status->setObjectName(QStringLiteral("statusLine"));
    theme::style(*m_status, TextStyle::caption, theme::secondaryText());
    lines->addWidget(m_status);
    lines->addStretch(1);
    lines->addWidget(new PresentationAudioControls(&m_model, below));
    lines->addWidget(makeOutputServer());
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("belowTransportScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    // Tab goes to the controls inside, which the area scrolls into sight; never to the area.
    scroll->setFocusPolicy(Qt::NoFocus);
    below->setAutoFillBackground(false);
    scroll->setWidget(below);
    // Room for the first status line at the least.
    scroll->setMinimumHeight(m_status->fontMetrics().lineSpacing() + 4);
    column->addWidget(scroll, 1);
    return left;
}

QWidget* OperatorView::makeBanner()
{
    auto* banner = new Band(theme::bannerBackground());
    banner->setObjectName(QStringLiteral("banner"));
    auto* layout = new QHBoxLayout(banner);
    layout->setContentsMargins(9, 5, 9, 5);
    QLabel* text = label(QStringLiteral("DEVELOPMENT \u00b7 Native movie window uses source resolution \u00b7 Paired movie feed "
                                        "targets 4K30 with sound \u00b7 Google live sound unqualified \u00b7 No event "
                                        "qualification"),
                         TextStyle::caption2, theme::secondaryText(), banner);
    text->setObjectName(QStringLiteral("bannerText"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    return banner;
}

void OperatorView::refresh()
{
    const bool working = m_model.working();
    for (QPushButton* button : {m_new, m_open, m_save, m_addFiles, m_addSlide})
        button->setEnabled(!working);
    m_progress->setVisible(working);
    m_unsavedMark->setVisible(m_model.dirty());

    const MagneticTimeline& show = m_model.show();
    const std::optional<TimelineItem> preview = show.previewItem();
    m_take->setEnabled(preview && preview->canTake());
    m_next->setEnabled(show.document().itemCount() > 0);
    QString next;
    if (show.cursorWasRemoved())
        next = QStringLiteral("Select and Take a new position");
    else if (const std::optional<TimelineItem> item = show.nextItem())
        next = item->title();
    else
        next = QStringLiteral("End of timeline");
    m_nextLine->setText(QStringLiteral("NEXT: ") + next);
    m_status->setText(m_model.status());

    m_serverStatus->setText(m_model.serverStatus());
    const bool serving = m_model.serving();
    m_copyTestLink->setVisible(serving);
    m_stopTest->setVisible(serving);
    m_startTest->setVisible(!serving);
}

void OperatorView::refreshTitle()
{
    const QString& title = m_model.show().document().title;
    // Never under the operator's cursor: the echo of a keystroke must not move it.
    if (m_titleField->text() != title && !m_titleField->hasFocus())
        m_titleField->setText(title);
}

void OperatorView::askNew()
{
    if (m_model.dirty())
        setReplaceAction(kNewAction);
    else
        m_model.newTimeline();
}

void OperatorView::askOpen()
{
    if (m_model.dirty())
        setReplaceAction(kOpenAction);
    else
        m_model.chooseOpen();
}

void OperatorView::openURL(const QUrl& url, bool launch)
{
    const std::optional<QString> package = OutsideOpenRequest::packageOf(url);
    if (!package)
        return;
    if (launch && !m_model.working() && !busyForOutside() && !OutsideOpenRequest::openingLosesSomething(m_model)) {
        m_model.open(*package);
        return;
    }
    m_outside->receive(url);
}

bool OperatorView::busyForOutside() const
{
    const auto shown = [](const QWidget* widget) { return widget && widget->isVisible(); };
    return m_replaceAction || m_model.panelOpen() || QApplication::activeModalWidget() || shown(m_slideSheet)
        || shown(m_googleSheet) || shown(m_errorAlert);
}

QWidget* OperatorView::besideOutsideBar(QWidget* inspector)
{
    // The bar takes its room from the inspector's scroll area, above it: never from the monitors,
    // the transport or the strip, and the window needs no more height for it.
    m_outside = new OutsideOpenRequest(m_model, [this] { return busyForOutside(); }, platform::Clock::system(), this);
    auto* side = new QWidget;
    side->setObjectName(QStringLiteral("inspectorColumn"));
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_outsideBar = new OutsideRequestBar(*m_outside, side);
    column->addWidget(m_outsideBar);
    column->addWidget(inspector, 1);
    return side;
}

void OperatorView::setReplaceAction(const std::optional<QString>& action)
{
    if (!action) {
        m_replaceAction.reset();
        if (m_unsavedDialog && m_unsavedDialog->isVisible())
            m_unsavedDialog->close();
        return;
    }
    // The question shown decides for what it was asked for: nothing replaces its action.
    if (m_unsavedDialog && m_unsavedDialog->isVisible())
        return;
    m_replaceAction = action;
    // A fresh question each time: a box shown before keeps the focus on the button last pressed,
    // and that button would be Return's answer.
    delete m_unsavedDialog.data();
    m_unsavedDialog = makeQuestion();
    m_unsavedDialog->open();
}

QMessageBox* OperatorView::makeQuestion()
{
    auto* question = new QMessageBox(this);
    question->setObjectName(QStringLiteral("unsavedDialog"));
    question->setIcon(QMessageBox::Warning);
    question->setTextFormat(Qt::PlainText);
    const QString title = QStringLiteral("This timeline has unsaved changes.");
    question->setWindowTitle(title);
    question->setText(title);
    question->setInformativeText(
        QStringLiteral("Save first to keep your order, timing and imported media. Output does not change when saving."));
    keepInformativeTextPlain(*question);
    // Shown in this order (one role for all, so no desktop convention reorders them).
    QPushButton* save = question->addButton(QStringLiteral("Save timeline\u2026"), QMessageBox::ActionRole);
    save->setObjectName(QStringLiteral("saveTimeline"));
    QPushButton* discard = question->addButton(QStringLiteral("Discard changes and continue"), QMessageBox::ActionRole);
    discard->setObjectName(QStringLiteral("discardChanges"));
    QPushButton* cancel = question->addButton(QStringLiteral("Cancel"), QMessageBox::ActionRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    question->setEscapeButton(cancel);
    // The operator's own New or Open: saving first is the answer Return gives.
    question->setDefaultButton(save);
    question->setWindowModality(Qt::WindowModal);
    giveRoomForTitle(*question);
    connect(question, &QMessageBox::finished, this, [this, question] { unsavedFinished(question); });
    return question;
}

void OperatorView::unsavedFinished(QMessageBox* question)
{
    if (question != m_unsavedDialog)
        return;
    const QAbstractButton* clicked = question->clickedButton();
    const QString choice = clicked ? clicked->objectName() : QString();
    const std::optional<QString> waiting = std::exchange(m_replaceAction, std::nullopt);
    if (!waiting)
        return;
    if (choice == QLatin1String("saveTimeline")) {
        // The waiting action is dropped: after saving the operator asks again.
        m_model.chooseSave();
        return;
    }
    if (choice != QLatin1String("discardChanges"))
        return;
    if (*waiting == kNewAction)
        m_model.newTimeline();
    else
        m_model.chooseOpen();
}

void OperatorView::refreshError()
{
    const std::optional<QString>& error = m_model.error();
    if (!error) {
        if (m_errorAlert && m_errorAlert->isVisible())
            m_errorAlert->close();
        return;
    }
    if (!m_errorAlert) {
        auto* alert = new QMessageBox(this);
        alert->setObjectName(QStringLiteral("errorAlert"));
        alert->setIcon(QMessageBox::Warning);
        alert->setWindowTitle(QStringLiteral("Timeline or output issue"));
        alert->setText(QStringLiteral("Timeline or output issue"));
        // A file's name is drawn as it stands, markup and all.
        alert->setTextFormat(Qt::PlainText);
        alert->setStandardButtons(QMessageBox::Ok);
        alert->setEscapeButton(QMessageBox::Ok);
        alert->setWindowModality(Qt::WindowModal);
        giveRoomForTitle(*alert);
        // Any way the alert goes clears the error it showed.
        connect(alert, &QMessageBox::finished, this, [this] { m_model.setError(std::nullopt); });
        m_errorAlert = alert;
    }
    // Its first line names the file or package the sentence is about, when it is about one.
    const std::optional<QString>& subject = m_model.errorSubject();
    m_errorAlert->setText(subject ? QStringLiteral("\u201C") + *subject + QStringLiteral("\u201D")
                                  : QStringLiteral("Timeline or output issue"));
    m_errorAlert->setInformativeText(*error);
    // Error sentences can name a deck or a file.
    keepInformativeTextPlain(*m_errorAlert);
    if (!m_errorAlert->isVisible())
        m_errorAlert->open();
}

void OperatorView::refreshGoogleSheet()
{
    const bool requested = m_model.googleSheetRequested();
    if (!requested) {
        if (m_googleSheet && m_googleSheet->isVisible())
            m_googleSheet->close();
        return;
    }
    if (!m_googleSheet) {
        QDialog* sheet = nullptr;
        if (auto* slides = dynamic_cast<GoogleSlidesModel*>(&m_model.google())) {
            sheet = new GoogleSlidesSheet(*slides, this);
        } else {
            // A model over another Google workspace (a stand-in) has no sheet to show: an empty one
            // keeps the request's round trip.
            sheet = new QDialog(this);
            sheet->setWindowTitle(QStringLiteral("Google Slides"));
            sheet->resize(GoogleSlidesSheet::sheetWidth, GoogleSlidesSheet::sheetHeight);
            auto* layout = new QVBoxLayout(sheet);
            layout->addStretch(1);
            auto* done = new QPushButton(QStringLiteral("Done"), sheet);
            connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
            layout->addWidget(done, 0, Qt::AlignRight);
        }
        sheet->setObjectName(QStringLiteral("googleSheet"));
        sheet->setWindowModality(Qt::WindowModal);
        connect(sheet, &QDialog::finished, this, [this] { m_model.setGoogleSheetRequested(false); });
        m_googleSheet = sheet;
    }
    if (!m_googleSheet->isVisible())
        m_googleSheet->open();
}

void OperatorView::setShowSlide(bool show)
{
    m_showSlide = show;
    if (!show) {
        if (m_slideSheet && m_slideSheet->isVisible())
            m_slideSheet->close();
        return;
    }
    if (!m_slideSheet)
        buildSlideSheet();
    m_slideInsertion->setText(QStringLiteral("Insert at: ") + m_model.insertionLabel());
    if (!m_slideSheet->isVisible())
        m_slideSheet->open();
}

void OperatorView::buildSlideSheet()
{
    auto* sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("slideSheet"));
    sheet->setWindowTitle(QStringLiteral("Add a slide"));
    sheet->setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    QLabel* heading = label(QStringLiteral("Add a slide"), TextStyle::title2, theme::primaryText(), sheet);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    m_slideInsertion = label(QString(), TextStyle::caption, theme::secondaryText(), sheet);
    m_slideInsertion->setObjectName(QStringLiteral("slideInsertion"));
    column->addWidget(m_slideInsertion);
    m_slideTitle = new QLineEdit(m_newTitle, sheet);
    m_slideTitle->setObjectName(QStringLiteral("slideTitle"));
    m_slideTitle->setPlaceholderText(QStringLiteral("Title"));
    m_slideTitle->setAccessibleName(QStringLiteral("Title"));
    connect(m_slideTitle, &QLineEdit::textChanged, this, [this](const QString& text) { m_newTitle = text; });
    column->addWidget(m_slideTitle);
    m_slideBody = new QPlainTextEdit(m_newBody, sheet);
    m_slideBody->setObjectName(QStringLiteral("slideBody"));
    m_slideBody->setAccessibleName(QStringLiteral("Slide text"));
    m_slideBody->setFixedSize(480, 160);
    m_slideBody->setFrameShape(QFrame::NoFrame);
    m_slideBody->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid rgba(255, 255, 255, 88); }"));
    connect(m_slideBody, &QPlainTextEdit::textChanged, this, [this] { m_newBody = m_slideBody->toPlainText(); });
    column->addWidget(m_slideBody);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), sheet);
    cancel->setObjectName(QStringLiteral("slideCancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    auto* add = new QPushButton(QStringLiteral("Add to timeline"), sheet);
    add->setObjectName(QStringLiteral("slideAdd"));
    add->setDefault(true);
    QPalette prominent = add->palette();
    prominent.setColor(QPalette::Button, QColor(10, 132, 255));
    prominent.setColor(QPalette::ButtonText, Qt::white);
    add->setPalette(prominent);
    connect(add, &QPushButton::clicked, sheet, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(add);
    column->addLayout(buttons);
    connect(sheet, &QDialog::finished, this, [this](int result) {
        m_showSlide = false;
        if (result == QDialog::Accepted)
            m_model.addSlide(m_newTitle, m_newBody);
    });
    m_slideSheet = sheet;
}

} // namespace wick

#include "WickUI/Window/TimelineInspector.h"

#include "WickUI/Movie/MovieSoundCatalog.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/Icons.h"
#include "WickUI/Window/NamedPicker.h"
#include "WickUI/Window/Theme.h"

#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QVBoxLayout>

#include <cmath>

namespace wick {

namespace {

enum AdvanceChoice { manualChoice = 0, afterChoice = 1 };

QLabel* textLabel(const QString& text, theme::TextStyle style, QWidget* parent, bool bold = false)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = theme::font(style);
    if (bold)
        font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

QLabel* secondaryLabel(const QString& text, theme::TextStyle style, QWidget* parent, bool bold = false)
{
    QLabel* label = textLabel(text, style, parent, bold);
    theme::setTextColour(*label, theme::secondaryText());
    return label;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.15f));
    line->setPalette(palette);
    return line;
}

// A column of its own, so a part of the inspector shows or hides as one.
QWidget* pane(QWidget* parent, int spacing = 6)
{
    auto* widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

// A picker with its label before it, or above it when the column is too narrow for both on one
// line (the longest end rule does not fit beside its label at the column's narrowest).
QFormLayout* pickerRow(QLabel* label, QComboBox* picker)
{
    auto* row = new QFormLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setRowWrapPolicy(QFormLayout::WrapLongRows);
    row->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    row->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addRow(label, picker);
    return row;
}

// Qt wraps a run of text without a line-break opportunity that is wider than a line by measuring
// the whole rest of the run again for every line it makes, so every keystroke in notes holding
// one long run costs the square of its length (20,000 characters: far over a display frame).
// Notes with a run longer than this are wrapped anywhere instead, which lays the run out in one
// pass and draws it on the same lines (the words around it may then break inside a word too).
constexpr qsizetype kLongestWordWrappedRun = 1000;

QTextOption::WrapMode notesWrapMode(const QString& text)
{
    if (text.size() > kLongestWordWrappedRun) {
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
        qsizetype previous = 0;
        for (qsizetype at = breaks.toNextBoundary(); at >= 0; at = breaks.toNextBoundary()) {
            if (at - previous > kLongestWordWrappedRun)
                return QTextOption::WrapAnywhere;
            previous = at;
        }
    }
    return QTextOption::WrapAtWordBoundaryOrAnywhere;
}

// The delay as the operator reads it: one fractional digit, in the locale's own way.
QString delayText(double seconds)
{
    return QLocale().toString(seconds, 'f', 1);
}

} // namespace

TimelineInspector::TimelineInspector(WickModel* model, QWidget* parent) : QScrollArea(parent), m_model(model)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(QStringLiteral("Item settings"));
    QPalette palette = this->palette();
    const QColor ground = theme::windowBackground();
    const float level = ground.redF() + (1.0f - ground.redF()) * 0.025f;
    palette.setColor(QPalette::Window, QColor::fromRgbF(level, level, level));
    setPalette(palette);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    m_sound = new MovieSoundCatalog(this);
    build();
    connect(m_sound, &MovieSoundCatalog::learned, this, &TimelineInspector::refresh);
    connect(model, &WickModel::showChanged, this, &TimelineInspector::refresh);
    connect(model, &WickModel::workingChanged, this, &TimelineInspector::refresh);
    refresh();
}

TimelineInspector::~TimelineInspector()
{
    // Taking the window apart moves the focus out of the seconds field after this destructor has
    // run, and its editingFinished would reach an inspector that is no more: a delay being typed
    // then is dropped, not sent.
    m_seconds->disconnect(this);
}

void TimelineInspector::build()
{
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(17);

    column->addWidget(secondaryLabel(QStringLiteral("ITEM SETTINGS"), theme::TextStyle::caption, m_content, true));
    m_hint = secondaryLabel(kHint, theme::TextStyle::body, m_content);
    column->addWidget(m_hint);

    m_itemPane = pane(m_content, 17);
    auto* item = static_cast<QVBoxLayout*>(m_itemPane->layout());
    column->addWidget(m_itemPane);

    QWidget* heading = pane(m_itemPane, 2);
    m_title = textLabel(QString(), theme::TextStyle::headline, heading);
    m_source = secondaryLabel(QString(), theme::TextStyle::caption, heading);
    heading->layout()->addWidget(m_title);
    heading->layout()->addWidget(m_source);
    item->addWidget(heading);

    m_google = new QPushButton(QStringLiteral("Prepare Google deck\u2026"), m_itemPane);
    item->addWidget(m_google);
    item->addWidget(divider(m_itemPane));

    auto* advanceLabel = textLabel(QStringLiteral("Advance"), theme::TextStyle::callout, m_itemPane);
    advanceLabel->setWordWrap(false);
    m_advance = new NamedPicker(m_itemPane);
    m_advance->addItem(QStringLiteral("Manual"));
    m_advance->addItem(QStringLiteral("After a delay"));
    m_advance->setAccessibleName(QStringLiteral("Advance"));
    advanceLabel->setBuddy(m_advance);
    item->addLayout(pickerRow(advanceLabel, m_advance));

    m_delayPane = pane(m_itemPane);
    m_seconds = new QLineEdit(m_delayPane);
    m_seconds->setPlaceholderText(QStringLiteral("Seconds after Take"));
    m_seconds->setAccessibleName(QStringLiteral("Seconds after Take"));
    m_delayPane->layout()->addWidget(m_seconds);
    m_delayPane->layout()->addWidget(secondaryLabel(
        QStringLiteral("Timing starts on Take. Editing cancels it until the next Take."), theme::TextStyle::caption2,
        m_delayPane));
    item->addWidget(m_delayPane);

    m_videoPane = pane(m_itemPane);
    auto* endingLabel = textLabel(QStringLiteral("When video ends"), theme::TextStyle::callout, m_videoPane);
    endingLabel->setWordWrap(false);
    m_ending = new NamedPicker(m_videoPane);
    for (const VideoEnding ending : allVideoEndings)
        m_ending->addItem(label(ending), QVariant::fromValue(int(ending)));
    m_ending->setAccessibleName(QStringLiteral("When video ends"));
    endingLabel->setBuddy(m_ending);
    static_cast<QVBoxLayout*>(m_videoPane->layout())->addLayout(pickerRow(endingLabel, m_ending));
    m_muted = new QWidget(m_videoPane);
    auto* mutedRow = new QHBoxLayout(m_muted);
    mutedRow->setContentsMargins(0, 0, 0, 0);
    mutedRow->setSpacing(4);
    QLabel* mutedText = textLabel(QStringLiteral("Video only \u00B7 audio muted"), theme::TextStyle::caption, m_muted);
    theme::setTextColour(*mutedText, theme::orange());
    auto* mutedIcon = new QLabel(m_muted);
    mutedIcon->setPixmap(
        icons::pixmap(icons::Symbol::speakerSlash, mutedText->fontMetrics().height(), theme::orange(), devicePixelRatioF()));
    mutedRow->addWidget(mutedIcon);
    mutedRow->addWidget(mutedText, 1);
    m_muted->setAccessibleName(mutedText->text());
    m_videoPane->layout()->addWidget(m_muted);
    m_videoPane->layout()->addWidget(secondaryLabel(
        QStringLiteral("Hold keeps the final frame until manual advance or an enabled delay. Clear stops timing. "
                       "Next advances at the end of the movie."),
        theme::TextStyle::caption2, m_videoPane));
    item->addWidget(m_videoPane);
    item->addWidget(divider(m_itemPane));

    QWidget* notes = pane(m_itemPane);
    QLabel* notesHeading = textLabel(QStringLiteral("PRESENTER NOTES \u00B7 PRIVATE"), theme::TextStyle::caption2, notes,
                                     true);
    theme::setTextColour(*notesHeading, theme::green());
    m_notes = new QPlainTextEdit(notes);
    m_notes->setFixedHeight(85);
    m_notes->setFont(theme::font(theme::TextStyle::callout));
    m_notes->setAccessibleName(QStringLiteral("Presenter notes"));
    // Tab moves on to the next control; notes are plain text.
    m_notes->setTabChangesFocus(true);
    notes->layout()->addWidget(notesHeading);
    notes->layout()->addWidget(m_notes);
    item->addWidget(notes);

    m_compatibility = pane(m_itemPane);
    QLabel* compatibilityHeading = textLabel(QStringLiteral("COMPATIBILITY"), theme::TextStyle::caption2,
                                             m_compatibility, true);
    theme::setTextColour(*compatibilityHeading, theme::orange());
    m_compatibility->layout()->addWidget(compatibilityHeading);
    m_issueList = new QVBoxLayout;
    m_issueList->setSpacing(6);
    static_cast<QVBoxLayout*>(m_compatibility->layout())->addLayout(m_issueList);
    item->addWidget(m_compatibility);

    m_fallbackPane = pane(m_itemPane);
    m_fallback = new QPushButton(QStringLiteral("Create explicit static fallback"), m_fallbackPane);
    m_fallbackPane->layout()->addWidget(m_fallback);
    m_fallbackPane->layout()->addWidget(secondaryLabel(QStringLiteral("Adds an approximate copy. Original remains blocked."),
                                                       theme::TextStyle::caption2, m_fallbackPane));
    item->addWidget(m_fallbackPane);
    item->addWidget(divider(m_itemPane));

    m_insertAfter = new QPushButton(QStringLiteral("Insert after this item"), m_itemPane);
    item->addWidget(m_insertAfter);
    auto* moveRow = new QHBoxLayout;
    m_moveEarlier = new QPushButton(QStringLiteral("Move earlier"), m_itemPane);
    m_moveLater = new QPushButton(QStringLiteral("Move later"), m_itemPane);
    moveRow->addWidget(m_moveEarlier);
    moveRow->addWidget(m_moveLater);
    moveRow->addStretch(1);
    item->addLayout(moveRow);
    m_remove = new QPushButton(QStringLiteral("Remove item"), m_itemPane);
    // Destructive: drawn in red, and it acts at once.
    theme::setTextColour(*m_remove, theme::red());
    item->addWidget(m_remove);

    column->addSpacing(15);
    column->addStretch(1);
    setWidget(m_content);

    for (QPushButton* button : {m_google, m_fallback, m_insertAfter, m_moveEarlier, m_moveLater, m_remove})
        button->setAutoDefault(false);

    connect(m_google, &QPushButton::clicked, this, [this] {
        if (const auto item = current())
            m_model->prepareGoogleItem(*item);
    });
    connect(m_advance, &QComboBox::activated, this, &TimelineInspector::advanceChosen);
    connect(m_seconds, &QLineEdit::editingFinished, this, &TimelineInspector::delayEntered);
    connect(m_ending, &QComboBox::activated, this, &TimelineInspector::endingChosen);
    connect(m_notes, &QPlainTextEdit::textChanged, this, &TimelineInspector::notesEdited);
    connect(m_fallback, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->staticFallback();
    });
    connect(m_insertAfter, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->insertAfterSelected();
    });
    connect(m_moveEarlier, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->moveSelected(-1);
    });
    connect(m_moveLater, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->moveSelected(1);
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        if (const auto item = current())
            m_model->remove(item->id());
    });
}

std::optional<TimelineItem> TimelineInspector::current() const
{
    if (!m_model)
        return std::nullopt;
    return m_model->show().previewItem();
}

QList<CompatibilityIssue> TimelineInspector::uniqueIssues(const QList<CompatibilityIssue>& issues)
{
    QList<CompatibilityIssue> unique;
    QSet<QString> seen;
    for (const CompatibilityIssue& issue : issues) {
        if (!seen.contains(issue.id())) {
            seen.insert(issue.id());
            unique.append(issue);
        }
    }
    return unique;
}

void TimelineInspector::refresh()
{
    if (!m_model)
        return;
    m_content->setEnabled(!m_model->working());
    const std::optional<TimelineItem> item = current();
    m_hint->setVisible(!item);
    m_itemPane->setVisible(item.has_value());
    if (!item) {
        m_shownID.reset();
        return;
    }
    const bool fresh = m_shownID != item->id();
    m_shownID = item->id();

    m_title->setText(item->title());
    m_source->setText(item->sourceName);
    m_google->setVisible(item->googleDeckID.has_value());

    const std::optional<double> delay = item->advance.seconds();
    {
        const QSignalBlocker blocker(m_advance);
        m_advance->setCurrentIndex(delay ? afterChoice : manualChoice);
    }
    m_delayPane->setVisible(delay.has_value());
    // What the operator is typing stays until it is committed; then the stored delay shows, also
    // when the model refused the entry.
    if (delay && (fresh || !m_seconds->isModified())) {
        const QSignalBlocker blocker(m_seconds);
        m_seconds->setText(delayText(*delay));
    }

    const bool video = item->kind == TimelineItem::Kind::video;
    m_videoPane->setVisible(video);
    if (video) {
        const QSignalBlocker blocker(m_ending);
        m_ending->setCurrentIndex(m_ending->findData(int(item->videoEnding)));
        m_muted->setVisible(silentMovie(*item).value_or(false));
    }

    // The editor is written only when the stored notes differ from it: for another item, or when
    // the model kept less than was typed. The echo of a keystroke leaves it alone.
    if (fresh || m_notes->toPlainText() != item->slide.notes) {
        const QSignalBlocker blocker(m_notes);
        const bool cut = !fresh;
        wrapNotes(item->slide.notes);
        m_notes->setPlainText(item->slide.notes);
        if (cut)
            m_notes->moveCursor(QTextCursor::End);
    }

    showIssues(uniqueIssues(item->slide.issues));
    m_fallbackPane->setVisible(item->kind != TimelineItem::Kind::blocked && !item->slide.canTake());
}

void TimelineInspector::showIssues(const QList<CompatibilityIssue>& issues)
{
    m_compatibility->setVisible(!issues.isEmpty());
    if (issues == m_shownIssues && m_issueLabels.size() == issues.size())
        return;
    m_shownIssues = issues;
    qDeleteAll(m_issueLabels);
    m_issueLabels.clear();
    for (const CompatibilityIssue& issue : issues) {
        QLabel* line = textLabel(issue.message, theme::TextStyle::caption, m_compatibility);
        theme::setTextColour(*line, issue.severity == CompatibilityIssue::Severity::blocker ? theme::orange()
                                                                                           : theme::secondaryText());
        m_issueList->addWidget(line);
        m_issueLabels.append(line);
    }
}

std::optional<bool> TimelineInspector::silentMovie(const TimelineItem& item)
{
    if (!item.video || !m_model)
        return std::nullopt;
    // The movie's own header says whether it has a sound track: a verified copy in the session's
    // media folder, read once per file on the thread pool; the pane is brought up to date when
    // the answer comes.
    return m_sound->silent(QDir(m_model->mediaDirectory()).filePath(item.video->filename));
}

void TimelineInspector::advanceChosen(int index)
{
    std::optional<TimelineItem> item = current();
    if (!item)
        return;
    const bool after = index == afterChoice;
    // Picking the choice already shown sends nothing.
    if (after == !item->advance.isManual())
        return;
    item->advance = after ? TimelineAdvance::after(kDefaultDelay) : TimelineAdvance::manual();
    m_seconds->setModified(false);
    m_model->update(*item);
}

void TimelineInspector::delayEntered()
{
    std::optional<TimelineItem> item = current();
    if (!item || item->advance.isManual() || !m_seconds->isModified())
        return;
    bool ok = false;
    const double seconds = QLocale().toDouble(m_seconds->text().trimmed(), &ok);
    m_seconds->setModified(false);
    if (!ok) {
        m_seconds->setText(delayText(*item->advance.seconds()));
        return;
    }
    // Sent as entered: the model's validation holds the limits and says what they are.
    item->advance = TimelineAdvance::after(seconds);
    m_model->update(*item);
    // A refused or unchanged value leaves the model quiet; show what is stored either way.
    if (const auto stored = current(); stored && stored->advance.seconds())
        m_seconds->setText(delayText(*stored->advance.seconds()));
}

void TimelineInspector::endingChosen(int index)
{
    std::optional<TimelineItem> item = current();
    if (!item || index < 0)
        return;
    const auto ending = VideoEnding(m_ending->itemData(index).toInt());
    if (ending == item->videoEnding)
        return;
    item->videoEnding = ending;
    m_model->update(*item);
}

void TimelineInspector::notesEdited()
{
    const std::optional<TimelineItem> item = current();
    if (!item)
        return;
    const QString text = m_notes->toPlainText();
    // For the keystrokes to come: this one is laid out already.
    wrapNotes(text);
    if (text != item->slide.notes)
        m_model->notes(text);
}

void TimelineInspector::wrapNotes(const QString& text)
{
    const QTextOption::WrapMode mode = notesWrapMode(text);
    if (m_notes->wordWrapMode() != mode)
        m_notes->setWordWrapMode(mode);
}

} // namespace wick

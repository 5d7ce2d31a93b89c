#pragma once

#include "Platform/Core/Uuid.h"
#include "WickCore/Show/CompatibilityIssue.h"
#include "WickCore/Show/TimelineItem.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace wick {

class MovieSoundCatalog;
class WickModel;

// The settings of the item in Preview, in the operator window's right-hand column: its advance
// rule and delay, a movie's end rule, the private presenter notes, its compatibility findings, an
// explicit static fallback for a blocked slide, and the commands that insert after, move and
// remove it. Every change is one command of the model; the inspector keeps no show data and is
// inactive while the model is working.
//
// Its controls stay put from one change to the next: they are refilled when another item comes
// into Preview and otherwise only brought in line with the stored item, so the notes editor keeps
// its cursor, its undo history and what an input method is composing while the operator types.
class TimelineInspector : public QScrollArea {
    Q_OBJECT
public:
    static inline const QString kHint = QStringLiteral(
        "Drop a presentation or media file into the timeline. Select an item to edit timing and notes.");
    // The delay "After a delay" starts from.
    static constexpr double kDefaultDelay = 5;

    explicit TimelineInspector(WickModel* model, QWidget* parent = nullptr);
    ~TimelineInspector() override;

    // ISSUES without repeats: the first issue of each code and location, in the input's order.
    static QList<CompatibilityIssue> uniqueIssues(const QList<CompatibilityIssue>& issues);

    // The controls, for the window's keyboard order and for tests.
    QWidget* content() const { return m_content; }
    QLabel* hint() const { return m_hint; }
    QWidget* itemPane() const { return m_itemPane; }
    QLabel* title() const { return m_title; }
    QLabel* source() const { return m_source; }
    QPushButton* googleButton() const { return m_google; }
    QComboBox* advancePicker() const { return m_advance; }
    QWidget* delayPane() const { return m_delayPane; }
    QLineEdit* secondsField() const { return m_seconds; }
    QWidget* videoPane() const { return m_videoPane; }
    QComboBox* endingPicker() const { return m_ending; }
    QWidget* mutedLabel() const { return m_muted; }
    QPlainTextEdit* notesEditor() const { return m_notes; }
    QWidget* compatibilityPane() const { return m_compatibility; }
    QList<QLabel*> issueLabels() const { return m_issueLabels; }
    QWidget* fallbackPane() const { return m_fallbackPane; }
    QPushButton* fallbackButton() const { return m_fallback; }
    QPushButton* insertAfterButton() const { return m_insertAfter; }
    QPushButton* moveEarlierButton() const { return m_moveEarlier; }
    QPushButton* moveLaterButton() const { return m_moveLater; }
    QPushButton* removeButton() const { return m_remove; }

private:
    void build();
    void refresh();
    void showIssues(const QList<CompatibilityIssue>& issues);
    // Whether the movie of a video item has no sound track; nothing when its file cannot say.
    std::optional<bool> silentMovie(const TimelineItem& item);
    void advanceChosen(int index);
    void delayEntered();
    void endingChosen(int index);
    void notesEdited();
    // Wraps the notes editor as suits TEXT: see notesWrapMode.
    void wrapNotes(const QString& text);
    // The item in Preview as stored now.
    std::optional<TimelineItem> current() const;

    QPointer<WickModel> m_model;
    std::optional<platform::Uuid> m_shownID;
    QList<CompatibilityIssue> m_shownIssues;
    MovieSoundCatalog* m_sound = nullptr;  // what the movie copies hold, learned off the main thread

    QWidget* m_content = nullptr;
    QLabel* m_hint = nullptr;
    QWidget* m_itemPane = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_source = nullptr;
    QPushButton* m_google = nullptr;
    QComboBox* m_advance = nullptr;
    QWidget* m_delayPane = nullptr;
    QLineEdit* m_seconds = nullptr;
    QWidget* m_videoPane = nullptr;
    QComboBox* m_ending = nullptr;
    QWidget* m_muted = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    QWidget* m_compatibility = nullptr;
    QVBoxLayout* m_issueList = nullptr;
    QList<QLabel*> m_issueLabels;
    QWidget* m_fallbackPane = nullptr;
    QPushButton* m_fallback = nullptr;
    QPushButton* m_insertAfter = nullptr;
    QPushButton* m_moveEarlier = nullptr;
    QPushButton* m_moveLater = nullptr;
    QPushButton* m_remove = nullptr;
};

} // namespace wick

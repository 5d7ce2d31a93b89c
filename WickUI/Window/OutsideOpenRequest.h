#pragma once

#include "Platform/Core/Clock.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class QTimer;

namespace wick {

class WickModel;

// What the operator window does with a timeline package that another program (the session bus,
// a file manager, a second start) asks it to open. The rules, in one place:
//
// - Only a local file URL whose name ends in the package extension is a request; anything else
//   is ignored without a word.
// - One request stands at a time: a later one replaces it, and the words name the one replaced.
// - It never takes the window: it is shown as a bar beside the show, never as a modal question,
//   so the transport (Take, Next, Clear, Blackout, Disable) and the keyboard focus stay the
//   operator's while it stands.
// - It waits while the model works (an import, open, save or drop) or while the window shows a
//   panel, sheet, alert or question of the operator's own; the bar says so by name, and once the
//   window is free it is asked about, never opened unseen.
// - It opens at once only when nothing would be lost: no unsaved changes, the output disabled,
//   no Take being prepared and no automatic advance armed. Otherwise it asks.
// - The words describe the state at every moment, not at the moment of asking: when the output
//   changes, the text and the buttons change with it. An answer counts only for the words that
//   stand, and only once they have stood for kSettleTime (an answer aimed at earlier words, or a
//   click meant for what was under the pointer before the bar changed, is not acted upon).
//   Cancel is always safe and counts at once.
// - Cancel (its button or Escape) says on the status line that the package was not opened.
//
// It holds no widget; the view draws the words and passes the answers back.
class OutsideOpenRequest : public QObject {
    Q_OBJECT
public:
    // How often a standing request looks whether the window is free, in milliseconds.
    static constexpr std::chrono::milliseconds kWaitInterval{200};
    // How long words must have stood before an answer other than Cancel counts.
    static constexpr std::chrono::milliseconds kSettleTime{600};

    enum class Phase {
        none,    // no request stands
        waiting, // the window or the model is busy: the bar says so and offers Cancel
        asking,  // the question stands
    };
    enum class Choice {
        open,   // "Open…", or "Discard changes and …" when the timeline has unsaved changes
        save,   // "Save timeline…": the request goes on once the save is done
        cancel, // the package is not opened
    };
    struct Button {
        Choice choice;
        QString name;  // the object name the view gives its button
        QString text;
        bool operator==(const Button&) const = default;
    };
    struct Words {
        QString title;
        QString text;
        QList<Button> buttons;
        bool operator==(const Words&) const = default;
    };

    // WINDOW_BUSY: whether the window shows a panel, sheet, alert or question of its own.
    OutsideOpenRequest(WickModel& model, std::function<bool()> windowBusy,
                       const platform::Clock& clock = platform::Clock::system(), QObject* parent = nullptr);
    ~OutsideOpenRequest() override;

    // A URL another program asks the window to open.
    void receive(const QUrl& url);
    // The package path of URL when it is a local package, else none.
    static std::optional<QString> packageOf(const QUrl& url);
    // Whether opening now would lose something or change the output beyond what New or Open do:
    // unsaved changes, an output that is not disabled, a Take being prepared or an armed advance.
    static bool openingLosesSomething(const WickModel& model);

    Phase phase() const { return m_phase; }
    const std::optional<QString>& package() const { return m_package; }
    const Words& words() const { return m_words; }
    // Counts every change of the words; an answer names the words it answers.
    quint64 wordsVersion() const { return m_version; }
    // Whether the words have stood long enough for an answer other than Cancel.
    bool settled() const;
    // The operator's answer to the words of VERSION; returns whether it was acted upon.
    bool answer(Choice choice, quint64 version);

    void setSettleTime(std::chrono::milliseconds time) { m_settleTime = time; }
    std::chrono::milliseconds settleTime() const { return m_settleTime; }

    // Looks at the model and the window again; runs by itself on the model's changes and while
    // a request waits.
    void reconsider();

signals:
    // The phase or the words changed.
    void changed();

private:
    void afterSave();
    Words askingWords() const;
    Words waitingWords() const;
    void setState(Phase phase, const Words& words);
    void drop();

    WickModel& m_model;
    std::function<bool()> m_windowBusy;
    const platform::Clock& m_clock;
    QTimer* m_poll = nullptr;
    std::optional<QString> m_package;
    // The request this one replaced, named in its words.
    std::optional<QString> m_replaced;
    // The operator chose to save first: once the save is done and nothing would be lost it opens.
    bool m_afterSave = false;
    Phase m_phase = Phase::none;
    Words m_words;
    quint64 m_version = 0;
    double m_wordsSince = 0;
    std::chrono::milliseconds m_settleTime = kSettleTime;
};

} // namespace wick

#pragma once

#include "Platform/Core/Uuid.h"
#include "WickCore/Show/CleanFrame.h"
#include "WickCore/Show/Slide.h"
#include "WickCore/Show/TimelineDocument.h"
#include "WickCore/Show/TimelineInsertion.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace wick {

// The event being played with everything the operator has chosen about it: the item in Preview,
// the item on air, the cursor Next counts from, the output mode, and whether an automatic step may
// still act. A plain value owned by the application model on the main thread; it never talks to
// outputs itself.
//
// Two tokens make stale asynchronous work harmless: the live token changes on every Take and every
// output-mode change, the automation token also on every disarm and every committed edit. Work
// that comes back with an older token belongs to a former state and is dropped.
//
// Every structural edit but toggleSection builds a whole new document and passes one validating
// commit; a refused edit changes nothing at all.
class MagneticTimeline {
public:
    using Mode = CleanFrame::Mode;
    using Uuid = platform::Uuid;

    // Validates the document (throws WickError) and starts with nothing on air and the first
    // item in Preview.
    explicit MagneticTimeline(TimelineDocument document);

    const TimelineDocument& document() const { return m_document; }
    const std::optional<Uuid>& previewID() const { return m_previewID; }
    // A copy of the item on air as it was when taken; later edits do not reach it.
    const std::optional<TimelineItem>& liveItem() const { return m_liveItem; }
    const std::optional<Uuid>& cursorID() const { return m_cursorID; }
    Mode mode() const { return m_mode; }
    const Uuid& liveToken() const { return m_liveToken; }
    const Uuid& automationToken() const { return m_automationToken; }
    bool automationArmed() const { return m_automationArmed; }
    const std::optional<QByteArray>& livePNG() const { return m_livePNG; }

    QList<TimelineItem> items() const { return m_document.items(); }
    QList<Slide> slides() const;
    std::optional<TimelineItem> previewItem() const;
    std::optional<Slide> preview() const;
    std::optional<Slide> live() const;
    // The item Next takes: the first item without a cursor, else the one after the cursor's item;
    // absent after the last item and when the cursor's item is gone (cursorWasRemoved tells which).
    std::optional<TimelineItem> nextItem() const;
    bool cursorWasRemoved() const;
    // Sequence 0 (the application model numbers its own), the picture in slide mode only, and the
    // live slide's size whenever an item is live, else 1920 x 1080.
    CleanFrame cleanFrame() const;
    bool canAutomate(const Uuid& itemID, const Uuid& token) const;

    // Puts an existing item into Preview; an unknown id changes nothing.
    void select(const Uuid& itemID);
    // Puts the item (the Preview item when absent) on air; false, and nothing changed, when there
    // is no such item or it cannot be taken.
    bool take(const std::optional<Uuid>& itemID = std::nullopt);
    void setOutput(Mode mode);
    void disarmAutomation();
    // Replaces the live picture while a movie item is live under this token.
    void videoFrame(const QByteArray& png, const Uuid& token);

    // Structural edits; each throws WickError and then leaves every field as it was.
    void insert(const QList<TimelineSection>& sections, const TimelineInsertion& place);
    void moveItem(const Uuid& itemID, const TimelineInsertion& place);
    void moveSection(const Uuid& sectionID, const std::optional<Uuid>& before);
    void remove(const Uuid& itemID);
    void removeSection(const Uuid& sectionID);
    void updateItem(const TimelineItem& item);
    void rename(const QString& title);
    // Flips a deck's folding directly: no validation, no commit, tokens untouched.
    void toggleSection(const Uuid& sectionID);
    void replacePendingGoogle(const Uuid& sectionID, const TimelineSection& replacement);
    void replacePendingGoogleItem(const Uuid& itemID, const QString& googleDeckID,
                                  const QList<TimelineItem>& items);

    static constexpr double idleFrameWidth = 1920;
    static constexpr double idleFrameHeight = 1080;

private:
    // Where an item stands: its deck and its place in the deck.
    struct Position {
        qsizetype section = -1;
        qsizetype item = -1;
    };

    const TimelineItem* findItem(const Uuid& itemID) const;
    // Where the item stands (a deck of -1 when nowhere), looked for through the whole document.
    Position locate(const Uuid& itemID) const;
    // KNOWN when the item stands there, else wherever it stands.
    Position placeOf(const Position& known, const Uuid& itemID) const;
    const TimelineItem& itemAt(const Position& at) const { return m_document.sections[at.section].items[at.item]; }
    // Where the item Next takes stands (a deck of -1 when there is none).
    Position nextPosition() const;
    void commit(TimelineDocument document);

    TimelineDocument m_document;
    std::optional<Uuid> m_previewID;
    std::optional<TimelineItem> m_liveItem;
    std::optional<Uuid> m_cursorID;
    // Where the Preview and the cursor items stand, kept with every change of the document, so
    // that the views' questions at every Take and Next (what is in Preview, what comes next) cost
    // the same on a show of any length.
    Position m_previewAt;
    Position m_cursorAt;
    Mode m_mode = Mode::disabled;
    Uuid m_liveToken = Uuid::random();
    Uuid m_automationToken = Uuid::random();
    bool m_automationArmed = false;
    std::optional<QByteArray> m_livePNG;
};

} // namespace wick

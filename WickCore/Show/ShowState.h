#pragma once

#include "Platform/Core/Uuid.h"
#include "WickCore/Show/CleanFrame.h"
#include "WickCore/Show/Slide.h"

#include <QList>
#include <QString>
#include <optional>

namespace wick {

// A self-contained show over one flat list of slides: Preview, one live slide, an output mode, an
// output sequence and a guard against repeated or delayed Take commands. It speaks the same
// Preview/Take/Clear/Blackout/Disable vocabulary as the magnetic timeline, without decks, movies
// or automation.
class ShowState {
public:
    static constexpr qsizetype maxSlides = 50;
    static constexpr double maxTotalPixels = 32000000;
    static constexpr qint64 maxTotalPngBytes = 67108864;  // 64 MiB
    static constexpr qsizetype maxNotesCharacters = 20000;

    // Stores the list as given (no limits) and selects its first slide.
    explicit ShowState(QList<Slide> slides = {});

    const QList<Slide>& slides() const { return m_slides; }
    const std::optional<platform::Uuid>& previewID() const { return m_previewID; }
    const std::optional<Slide>& live() const { return m_live; }
    CleanFrame::Mode mode() const { return m_mode; }
    quint64 sequence() const { return m_sequence; }

    std::optional<Slide> preview() const;
    void select(const platform::Uuid& slideID);
    // Appends after checking the limits on the whole resulting list; throws WickError and changes
    // nothing when one is broken.
    void append(const QList<Slide>& slides);
    // Keeps the first 20,000 characters in the Preview slide's notes; the live copy keeps its own.
    void updateNotes(const QString& notes);
    // Appends and selects the static copy of a Preview slide that cannot be taken.
    void addStaticFallback();
    // Takes the Preview to the output. A command number not above the last accepted one is
    // refused, and a refused Take does not use up its number.
    bool take(std::optional<quint64> command = std::nullopt);
    void clear();
    void blackout();
    void disable();
    CleanFrame cleanFrame() const;

private:
    const Slide* findSlide(const platform::Uuid& slideID) const;

    QList<Slide> m_slides;
    std::optional<platform::Uuid> m_previewID;
    std::optional<Slide> m_live;
    CleanFrame::Mode m_mode = CleanFrame::Mode::disabled;
    quint64 m_sequence = 0;  // wraps from the largest value to 0
    quint64 m_lastCommand = 0;
};

} // namespace wick

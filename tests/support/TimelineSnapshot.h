/*
 * Copies each value the struct reads from a MagneticTimeline into one struct with defaulted
 * equality. A test takes a snapshot before an operation and then passes it to unchanged() with the
 * timeline afterwards. When the two differ, the failure message lists each differing field by
 * name, e.g. "changed: cursorID mode", so a broken test shows what moved rather than just that
 * something did.
 */
#pragma once

#include "WickCore/Show/MagneticTimeline.h"

#include <gtest/gtest.h>

// Every field of a magnetic timeline at one moment, to show what an operation changed.
namespace wick::test {

struct TimelineSnapshot {
    TimelineDocument document;
    std::optional<platform::Uuid> previewID;
    std::optional<TimelineItem> liveItem;
    std::optional<platform::Uuid> cursorID;
    CleanFrame::Mode mode;
    platform::Uuid liveToken;
    platform::Uuid automationToken;
    bool automationArmed;
    std::optional<QByteArray> livePNG;

    explicit TimelineSnapshot(const MagneticTimeline& t)
        : document(t.document()), previewID(t.previewID()), liveItem(t.liveItem()), cursorID(t.cursorID())
        , mode(t.mode()), liveToken(t.liveToken()), automationToken(t.automationToken())
        , automationArmed(t.automationArmed()), livePNG(t.livePNG()) { }

    // The defaulted operator compares every member in declaration order. A field added to the
    // struct joins this comparison, but unchanged() names only the fields it lists explicitly.
    friend bool operator==(const TimelineSnapshot&, const TimelineSnapshot&) = default;
};

// Fails with the names of the fields that differ.
inline ::testing::AssertionResult unchanged(const TimelineSnapshot& before, const MagneticTimeline& now)
{
    const TimelineSnapshot after(now);
    // The whole-struct comparison runs first, so the usual passing case skips the per-field
    // checks.
    if (before == after)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "changed:";
    if (!(before.document == after.document)) failure << " document";
    if (before.previewID != after.previewID) failure << " previewID";
    if (before.liveItem != after.liveItem) failure << " liveItem";
    if (before.cursorID != after.cursorID) failure << " cursorID";
    if (before.mode != after.mode) failure << " mode";
    if (before.liveToken != after.liveToken) failure << " liveToken";
    if (before.automationToken != after.automationToken) failure << " automationToken";
    if (before.automationArmed != after.automationArmed) failure << " automationArmed";
    if (before.livePNG != after.livePNG) failure << " livePNG";
    return failure;
}

} // namespace wick::test

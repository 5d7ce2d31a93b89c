#include "Platform/Core/OperatorError.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace wick;

TEST(OperatorError, WickErrorsAreEqualWhenTheirSentencesAre)
{
    EXPECT_EQ(WickError::invalid("A."), WickError("A."));
    EXPECT_FALSE(WickError("A.") == WickError("B."));
    EXPECT_EQ(WickError("Ünïcode “quoted”.").description(), QString::fromUtf8("Ünïcode “quoted”."));
    EXPECT_STREQ(WickError("Ünïcode.").what(), "Ünïcode.");
}

TEST(OperatorError, EveryErrorIsCaughtAsAnOperatorSentence)
{
    auto caught = [](auto&& thrower) -> QString {
        try { thrower(); } catch (const OperatorError& e) { return e.description(); }
        return {};
    };
    EXPECT_EQ(caught([] { throw WickError("core"); }), "core");
    EXPECT_EQ(caught([] { throw PresentationFeedError("feed"); }), "feed");
    EXPECT_EQ(caught([] { throw FileSystemError("/a/b.json", "read", ENOENT); }),
              QString::fromUtf8("The file “b.json” couldn’t be read: No such file or directory."));
    EXPECT_FALSE(caught([] { throw Cancelled(); }).isEmpty());
}

/*
 * Checks the Graphemes helpers, which count, bound and cut text by user-perceived characters
 * rather than by UTF-16 units or code points. The fixtures are multi-code-point sequences that a
 * count of units would overstate: ZWJ families, combining marks, flag pairs, CRLF and Hangul jamo.
 * count with a limit stops early, and exceeds and prefix must agree with count on where each
 * character begins and ends.
 */
#include "Platform/Core/Graphemes.h"

#include <gtest/gtest.h>

using namespace wick::platform;

namespace {

// Concatenates text the given number of times, for long runs of multi-code-point characters.
QString repeated(const QString& text, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

const QString family = QString::fromUtf8("👨‍👩‍👧‍👦");             // four people joined by ZWJ
const QString eAcute = QStringLiteral("e\u0301");                  // e and a combining acute
const QString flags = QString::fromUtf8("🇩🇪🇫🇷");                 // two regional-indicator pairs

} // namespace

TEST(Graphemes, CountsUserPerceivedCharacters)
{
    struct Case {
        QString text;
        qsizetype characters;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {eAcute, 1},
        {QStringLiteral("e\u0301\u0302\u0323x"), 2},
        {family, 1},
        {flags, 2},
        {QString::fromUtf8("👍🏽"), 1},                              // skin-tone modifier
        {QString::fromUtf8("😀x"), 2},
        {QStringLiteral("\r\n"), 1},
        {QStringLiteral("\n\r"), 2},
        {QStringLiteral("\u1112\u1161\u11AB"), 1},                  // Hangul syllable in jamo
        {QStringLiteral("a\u200Db"), 2},                            // ZWJ between letters
        {QStringLiteral("\u0915\u093F"), 1},                          // Devanagari letter with a vowel sign
        {QStringLiteral("\u00E9"), 1},
        {repeated(family, 500), 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Graphemes::count(c.text), c.characters);
        // exceeds is false at the exact count and true one below it, tying it to count at the
        // boundary. For the empty text this checks a limit of -1.
        EXPECT_EQ(Graphemes::exceeds(c.text, c.characters), false);
        EXPECT_EQ(Graphemes::exceeds(c.text, c.characters - 1), true);
    }
}

TEST(Graphemes, StopsCountingPastTheLimit)
{
    const QString emoji = repeated(QString::fromUtf8("😀"), 1000);
    // With a limit, count stops after limit + 1 characters. So 1,000 emoji give 11 at limit 10,
    // and 1,000 at limits 999 and 1,000.
    EXPECT_EQ(Graphemes::count(emoji, 10), 11);
    EXPECT_EQ(Graphemes::count(emoji, 999), 1000);
    EXPECT_EQ(Graphemes::count(emoji, 1000), 1000);
    // At limit 0 a non-empty text reports 1 and an empty one reports 0.
    EXPECT_EQ(Graphemes::count(emoji, 0), 1);
    EXPECT_EQ(Graphemes::count(QString(), 0), 0);
    // A limit of 500 characters holds 500 emoji families, each seven code points long.
    EXPECT_FALSE(Graphemes::exceeds(repeated(family, 500), 500));
    EXPECT_TRUE(Graphemes::exceeds(repeated(family, 501), 500));
    EXPECT_TRUE(Graphemes::exceeds("a", 0));
    EXPECT_FALSE(Graphemes::exceeds("", 0));

    // Early stop on a very long text: only the first few characters are examined.
    const QString huge(20'000'000, QLatin1Char('x'));
    // Even on 20 million units, the limit + 1 rule gives 4 for a limit of 3.
    EXPECT_EQ(Graphemes::count(huge, 3), 4);
    EXPECT_TRUE(Graphemes::exceeds(huge, 3));
}

TEST(Graphemes, PrefixNeverCutsACharacter)
{
    struct Case {
        QString text;
        qsizetype maxCharacters;
        QString expected;
    };
    // Limits of 0 and -1 both give an empty prefix, and a limit at or above the count returns the
    // whole text.
    const Case cases[] = {
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {"abc", 10, "abc"},
        {"abc", 0, ""},
        {"abc", -1, ""},
        {eAcute + "x", 1, eAcute},
        {family + "a", 1, family},
        {flags, 1, QString::fromUtf8("🇩🇪")},
        {QStringLiteral("\r\nx"), 1, QStringLiteral("\r\n")},
        {"", 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " " + std::to_string(c.maxCharacters));
        EXPECT_EQ(Graphemes::prefix(c.text, c.maxCharacters), c.expected);
    }
}

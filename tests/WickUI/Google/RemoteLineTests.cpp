// Remote texts as one line of a row: drawn in the order their characters stand, on one line,
// without reordering the row's own words.
#include "WickUI/Google/RemoteLine.h"

#include "support/QtPrinters.h"

#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

using namespace wick;

namespace {

// The label's picture with TEXT, at one size for every text compared.
QImage drawn(const QString& text)
{
    QLabel label;
    label.setTextFormat(Qt::PlainText);
    label.setText(text);
    label.resize(400, 40);
    QImage picture(label.size(), QImage::Format_ARGB32);
    picture.fill(Qt::white);
    label.render(&picture);
    return picture;
}

} // namespace

TEST(RemoteLine, DropsDirectionControlsIsolatesRightToLeftTextAndJoinsLines)
{
    const QString fsi = QStringLiteral("\u2068");
    const QString pdi = QStringLiteral("\u2069");
    const QString hebrew = QStringLiteral("\u05e9\u05dc\u05d5\u05dd");
    struct Case {
        const char* name;
        QString remote;
        QString line;
    } const cases[] = {
        {"plain", QStringLiteral("Quarterly review"), QStringLiteral("Quarterly review")},
        {"empty", QString(), QString()},
        {"override", QStringLiteral("\u202egnp.exe"), QStringLiteral("gnp.exe")},
        {"every embedding, override and isolate",
         QStringLiteral("a\u202ab\u202bc\u202cd\u202de\u202ef\u2066g\u2067h\u2068i\u2069j"), QStringLiteral("abcdefghij")},
        {"line breaks", QStringLiteral("one\ntwo\r\nthree\rfour\u2028five\u2029six\u0085seven\vsix\feight"),
         QStringLiteral("one two three four five six seven six eight")},
        {"right to left", hebrew + QStringLiteral(" 2024"), fsi + hebrew + QStringLiteral(" 2024") + pdi},
        {"right to left with an override", QStringLiteral("\u202d") + hebrew, fsi + hebrew + pdi},
        // Adlam, a right-to-left script beyond the first plane.
        {"right to left beyond the first plane", QStringLiteral("\U0001E900\U0001E901"),
         fsi + QStringLiteral("\U0001E900\U0001E901") + pdi},
        {"arabic digits", QStringLiteral("deck \u0661\u0662"), fsi + QStringLiteral("deck \u0661\u0662") + pdi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remoteLine(c.remote), c.line);
    }
}

TEST(RemoteLine, AnOverridingTitleIsDrawnInTheOrderItsCharactersStand)
{
    const QString hostile = QStringLiteral("\u202egnp.exe");
    // The label reorders the raw title: the comparison can see a reordering.
    ASSERT_NE(drawn(hostile), drawn(QStringLiteral("gnp.exe")));
    EXPECT_EQ(drawn(remoteLine(hostile)), drawn(QStringLiteral("gnp.exe")));
}

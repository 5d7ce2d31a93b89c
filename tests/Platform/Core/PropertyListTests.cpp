#include "Platform/Core/PropertyList.h"

#include "Platform/Core/OperatorError.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace wick;
using namespace wick::platform;

namespace {

QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(WICK_FIXTURES_DIR "/shortcuts/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

} // namespace

TEST(PropertyList, ReadsTheTopLevelStringOfXmlAndBinaryLists)
{
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>URL</key>"
                           "<string>https://example.com/a</string><key>n</key><integer>3</integer></dict></plist>";
    EXPECT_EQ(PropertyList::topLevelString(xml, "URL"), QStringLiteral("https://example.com/a"));
    EXPECT_EQ(PropertyList::topLevelString(xml, "n"), std::nullopt);
    EXPECT_EQ(PropertyList::topLevelString(xml, "missing"), std::nullopt);
    EXPECT_TRUE(PropertyList::topLevelString(fixture("binary.webloc"), "URL").has_value());
    EXPECT_THROW(PropertyList::topLevelString("\x01\x02 not a list", "URL"), OperatorError);
}

TEST(PropertyList, AStringHoldingANulIsReadWholeNotFatal)
{
    // A binary list can give a string's length apart from its text; the library's own string
    // reader asserts on that and ended the process. The string is read with its length, NUL
    // included, and the link rules downstream refuse it.
    const std::optional<QString> link = PropertyList::topLevelString(fixture("string-with-nul.webloc"), "URL");
    ASSERT_TRUE(link.has_value());
    EXPECT_TRUE(link->contains(QChar(0)));
}

#include "Platform/Core/Uuid.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <unordered_set>

using namespace wick::platform;

TEST(Uuid, RandomIdentifiersAreVersionFourInCanonicalText)
{
    const QRegularExpression canonical(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    QSet<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        const Uuid uuid = Uuid::random();
        const QString text = uuid.text();
        EXPECT_TRUE(canonical.match(text).hasMatch()) << text.toStdString();
        EXPECT_FALSE(uuid.isNull());
        const auto bytes = uuid.bytes();
        EXPECT_EQ(quint8(bytes[6]) >> 4, 4);
        EXPECT_EQ(quint8(bytes[8]) >> 6, 2);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 200);
}

TEST(Uuid, TextBytesAndParseAgree)
{
    const QByteArray bytes = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const Uuid uuid = Uuid::fromBytes(bytes);
    EXPECT_EQ(uuid.text(), "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(uuid.bytes(), bytes);
    EXPECT_EQ(Uuid::parse(uuid.text()), uuid);
    EXPECT_EQ(Uuid::parse(u"00112233-4455-6677-8899-aabbccddeeff"), uuid);
    EXPECT_EQ(Uuid::parse(u"00112233-4455-6677-8899-aAbBcCdDeEfF"), uuid);

    const Uuid random = Uuid::random();
    EXPECT_EQ(Uuid::fromBytes(random.bytes()), random);
    EXPECT_EQ(Uuid::parse(random.text().toLower()), random);

    EXPECT_TRUE(Uuid().isNull());
    EXPECT_EQ(Uuid().text(), "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(Uuid::fromBytes(QByteArray(15, 'x')).isNull());
    EXPECT_TRUE(Uuid::fromBytes(QByteArray(17, 'x')).isNull());
}

TEST(Uuid, ParseRefusesEveryOtherForm)
{
    const QString refused[] = {
        "",
        "00112233445566778899AABBCCDDEEFF",              // no hyphens
        "{00112233-4455-6677-8899-AABBCCDDEEFF}",        // braces
        "urn:uuid:00112233-4455-6677-8899-AABBCCDDEEFF", // prefix
        " 00112233-4455-6677-8899-AABBCCDDEEFF",         // leading blank
        "00112233-4455-6677-8899-AABBCCDDEEFF ",         // trailing blank
        "00112233-4455-6677-8899-AABBCCDDEEFF\n",        // line break
        "0011223-34455-6677-8899-AABBCCDDEEFF",          // hyphen misplaced
        "00112233-4455-6677-8899_AABBCCDDEEFF",          // other separator
        "00112233-4455-6677-8899-AABBCCDDEEF",           // short
        "00112233-4455-6677-8899-AABBCCDDEEFF0",         // long
        "0011223G-4455-6677-8899-AABBCCDDEEFF",          // not hexadecimal
        "+0112233-4455-6677-8899-AABBCCDDEEFF",          // sign
        "00112233-4455-6677-8899-AABBCCDDEE\u00C6F",     // letter beyond ASCII
        "00112233-4455-6677-8899-AABBCCDDEE\uFF26F",     // full-width F
        "00112233--455-6677-8899-AABBCCDDEEFF",          // doubled hyphen
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(Uuid::parse(text).has_value());
    }
}

TEST(Uuid, OrdersAndHashesByBytes)
{
    const auto low = Uuid::parse(u"00000000-0000-0000-0000-000000000001").value();
    const auto high = Uuid::parse(u"10000000-0000-0000-0000-000000000000").value();
    EXPECT_LT(low, high);
    EXPECT_NE(low, high);
    std::unordered_set<Uuid> set{low, high, low};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(qHash(low), qHash(Uuid::fromBytes(low.bytes())));
}

#include "Platform/Core/Base64.h"

#include <gtest/gtest.h>

using namespace wick::platform;

// RFC 4648, section 10.
TEST(Base64, EncodesAndDecodesTheStandardVectors)
{
    const std::pair<QByteArray, QByteArray> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {QByteArray::fromHex("fbff"), "+/8="},
        {QByteArray::fromHex("fbefbe"), "++++"},
        {QByteArray::fromHex("ffffff"), "////"},
        {QByteArray("\0\0\0", 3), "AAAA"},
    };
    for (const auto& [bytes, text] : vectors) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(Base64::encode(bytes), text);
        const auto decoded = Base64::decode(text);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, bytes);
    }
}

TEST(Base64, RefusesEverythingButTheExactEncoding)
{
    const QByteArray refused[] = {
        "Zg",            // padding missing
        "Zg=",           // padding short
        "Zm9",           // length not a multiple of four
        "Zg==Zg==",      // padding in the middle
        "Z===",          // three padding characters
        "====",          // nothing but padding
        "=Zg=",          // padding first
        "Zm9v\n",        // line break
        "Zm9v YmFy",     // blank
        " Zm9v",         // leading blank
        "Zm9v\r\nYmFy",  // line break inside
        "Zh==",          // stray bits in the last character ("Zg==" is the encoding of "f")
        "Zm9=",          // stray bits ("Zm8=" is the encoding of "fo")
        "-_8=",          // URL-safe alphabet
        "Zm9v!A==",      // character outside the alphabet
        QByteArray("Zm9v\0\0\0\0", 8), // NUL characters
        "\xc3\xa9\xc3\xa9", // non-ASCII
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(Base64::decode(text).has_value());
    }
}

TEST(Base64, EveryLengthAndByteValueRoundTrips)
{
    QByteArray bytes;
    for (int length = 0; length <= 300; ++length) {
        const QByteArray text = Base64::encode(bytes);
        EXPECT_EQ(text.size(), ((length + 2) / 3) * 4);
        const auto decoded = Base64::decode(text);
        ASSERT_TRUE(decoded.has_value()) << length;
        EXPECT_EQ(*decoded, bytes);
        // Qt's encoder is an independent second opinion on the text.
        EXPECT_EQ(text, bytes.toBase64());
        bytes.append(char(length * 37 + 11));
    }
}

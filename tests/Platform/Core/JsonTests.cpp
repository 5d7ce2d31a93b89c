/*
 * Tests the strict JSON reader and writer. parseJson turns bytes into a JsonValue tree or throws a
 * JsonDecodeError of kind Missing or Corrupt. The typed accessors, such as at, toInt64 and
 * members, throw the same errors when a value is absent, null or of the wrong kind. writeJson and
 * appendJson turn a tree back into bytes and throw JsonEncodeError for values JSON cannot hold.
 * The failure helper reduces any decode error to its kind. Round trips through
 * parseJson(writeJson(...)) tie the two directions together, and several tests push literals past
 * 4,096 bytes, where the reader takes a separate pass.
 */
#include "Platform/Core/Json.h"
#include "Platform/Core/JsonBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using namespace wick::platform;
using Kind = JsonDecodeError::Kind;

namespace {

// These are the two user-facing sentences, one per error kind. fromUtf8 keeps the typographic
// apostrophes exactly as the errors must produce them.
const QString missingSentence = QString::fromUtf8("The data couldn’t be read because it is missing.");
const QString corruptSentence = QString::fromUtf8("The data couldn’t be read because it isn’t in the correct format.");

// The kind of failure of the call, or nullopt when it succeeded.
std::optional<Kind> failure(const std::function<void()>& call)
{
    // Only JsonDecodeError is caught here. Any other exception escapes and fails the test.
    try {
        call();
    } catch (const JsonDecodeError& error) {
        // Every caught error is checked for the sentence of its kind, so each test that calls
        // failure checks descriptions as well.
        EXPECT_EQ(error.description(), error.kind() == Kind::Missing ? missingSentence : corruptSentence);
        return error.kind();
    }
    return std::nullopt;
}

// Wraps inner in depth openers and closers. For example, nested(2, "[", "]") gives [[]], and
// nested(2, "{\"a\":", "}", "1") gives {"a":{"a":1}}.
QByteArray nested(int depth, const char* open, const char* close, const char* inner = "")
{
    QByteArray text;
    for (int i = 0; i < depth; ++i)
        text.append(open);
    text.append(inner);
    for (int i = 0; i < depth; ++i)
        text.append(close);
    return text;
}

} // namespace

TEST(Json, ErrorsCarryTheTwoSentences)
{
    // missing and corrupt choose only the kind. Their argument becomes debugText and never reaches
    // the user-facing description.
    EXPECT_EQ(JsonDecodeError::missing("x").description(), missingSentence);
    EXPECT_EQ(JsonDecodeError::corrupt("x").description(), corruptSentence);
    EXPECT_EQ(JsonDecodeError::corrupt("detail").debugText(), "detail");
    // Callers that only know the shared base still show the sentence.
    try {
        // The unclosed object is caught through the base type wick::OperatorError, which must
        // still give the corrupt sentence.
        parseJson("{");
        FAIL();
    } catch (const wick::OperatorError& error) {
        EXPECT_EQ(error.description(), corruptSentence);
    }
}

TEST(Json, RefusesTextThatIsNotStrictJson)
{
    // Every entry must be refused as Corrupt, never as Missing. That includes empty and blank
    // input, bytes after a complete value such as the NUL after [1], lenient extensions such as
    // comments, unquoted keys and NaN, numbers that overflow a double, and malformed escapes or
    // UTF-8 inside strings.
    const QByteArray refused[] = {
        "",
        "   ",
        "{",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "{'a':1}",
        "[1 2]",
        "01",
        "-",
        "1.",
        ".5",
        "+1",
        "1e",
        "0x10",
        "NaN",
        "Infinity",
        "-Infinity",
        "1e400",          // not a finite double
        "-1e400",
        "tru",
        "nul",
        "True",
        "[1] x",          // trailing text
        "1 2",
        "// comment\n1",
        "/* comment */1",
        QByteArray("[1]\0", 4),
        "\"\\x\"",        // unknown escape
        "\"\\u12\"",      // short escape
        "\"\\ud800\"",    // lone high surrogate
        "\"\\udc00\"",    // lone low surrogate
        "\"\\ud800\\u0041\"",
        "\"a\nb\"",       // raw control character
        "\"a\tb\"",
        "\"abc",          // unterminated
        "\"\xff\"",       // not UTF-8
        "\"\xc3\"",       // truncated sequence
        "\"\xc0\xaf\"",   // overlong "/"
        "\"\xed\xa0\x80\"", // surrogate encoded in UTF-8
        "\"\xf4\x90\x80\x80\"", // beyond U+10FFFF
        "[\xc3\xa9]",     // non-ASCII outside a string
        "\xef\xbb\xbf",   // byte order mark and nothing else
    };
    for (const QByteArray& text : refused) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(failure([&] { parseJson(text); }), Kind::Corrupt);
    }
}

TEST(Json, NestingIsCappedAtItsDepth)
{
    struct Case {
        QByteArray text;
        int maxDepth;
        bool accepted;
    };
    // Depth counts containers, not values. In the alternating case each [ and each { is a level,
    // so 32 pairs reach 64 and 33 pairs exceed it. A limit of 0 admits a bare scalar but not even
    // an empty array.
    const Case cases[] = {
        {nested(64, "[", "]"), 64, true},
        {nested(65, "[", "]"), 64, false},
        {nested(64, "{\"a\":", "}", "1"), 64, true},
        {nested(65, "{\"a\":", "}", "1"), 64, false},
        {nested(32, "[{\"k\":", "}]", "0"), 64, true},   // 64 levels, alternating
        {nested(33, "[{\"k\":", "}]", "0"), 64, false},
        {nested(3, "[", "]"), 2, false},
        {nested(2, "[", "]"), 2, true},
        {nested(100000, "[", "]"), 64, false},           // never recurses into the depth
        {"\"scalar\"", 0, true},
        {"[]", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.left(40).toStdString() + " depth " + std::to_string(c.maxDepth));
        const auto result = failure([&] { parseJson(c.text, c.maxDepth); });
        // An accepted case must not throw, and a refused one must throw as Corrupt, not Missing.
        if (c.accepted)
            EXPECT_FALSE(result.has_value());
        else
            EXPECT_EQ(result, Kind::Corrupt);
    }
}

TEST(Json, ReadsValuesExactly)
{
    // A leading byte order mark and trailing CRLF whitespace around the object are accepted.
    const JsonValue v = parseJson(
        "\xef\xbb\xbf { \"max\": 9223372036854775807, \"min\": -9223372036854775808,"
        " \"umax\": 18446744073709551615, \"odd\": 9007199254740993, \"zero\": -0,"
        " \"text\": \"\\u00e9\\ud83d\\ude00\\u0000\\/\xe2\x82\xac\", \"t\": true, \"f\": false,"
        " \"d\": 0.1, \"list\": [1, \"two\", null] }\r\n");
    EXPECT_EQ(v.at(u"max").toInt64(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(v.at(u"min").toInt64(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(v.at(u"umax").toUInt64(), std::numeric_limits<quint64>::max());
    // 9007199254740993 is 2^53 + 1, so getting it back exactly shows that integers are kept as
    // integers.
    EXPECT_EQ(v.at(u"odd").toInt64(), 9007199254740993LL); // not representable as a double
    // Negative zero reads as the integer 0.
    EXPECT_EQ(v.at(u"zero").toInt64(), 0);
    EXPECT_EQ(v.at(u"text").toString(), QString::fromUtf8("é😀") + QChar(0) + QStringLiteral("/€"));
    EXPECT_TRUE(v.at(u"t").toBool());
    EXPECT_FALSE(v.at(u"f").toBool());
    // 0.1 must read to the same double as the C++ literal 0.1.
    EXPECT_EQ(v.at(u"d").toDouble(), 0.1);
    ASSERT_EQ(v.at(u"list").elements().size(), 3);
    EXPECT_TRUE(v.at(u"list").elements()[2].isNull());
    EXPECT_EQ(parseJson("42").toInt(), 42);
    EXPECT_EQ(parseJson("\"x\"").toString(), "x");
    EXPECT_TRUE(parseJson(" null ").isNull());
}

TEST(Json, TypedReadingRefusesTheWrongKindOfValue)
{
    // A number reads as an integer type only when it is whole and fits. 3.0 and 3e0 pass as
    // integers, while 3.5 reads only as a double. 3000000000 is too big for int but fits qint64.
    // 1e19 fits quint64 but not qint64. 2e19, and 2^64 written out, fit neither. 2^63 ("over")
    // fits only quint64.
    const JsonValue doc = parseJson(R"({
        "int": 3, "whole": 3.0, "exp": 3e0, "half": 3.5, "neg": -1, "big": 3000000000,
        "huge": 1e19, "tooHuge": 2e19, "beyond": 18446744073709551616, "over": 9223372036854775808,
        "s": "3", "b": true, "n": null, "a": [], "o": {}
    })");
    using Read = std::function<void(const JsonValue&)>;
    // Each reader throws away its result; only whether it throws, and with which kind, is checked.
    const Read toInt = [](const JsonValue& v) { v.toInt(); };
    const Read toInt64 = [](const JsonValue& v) { v.toInt64(); };
    const Read toUInt64 = [](const JsonValue& v) { v.toUInt64(); };
    const Read toDouble = [](const JsonValue& v) { v.toDouble(); };
    const Read toBool = [](const JsonValue& v) { v.toBool(); };
    const Read toString = [](const JsonValue& v) { v.toString(); };
    const Read elements = [](const JsonValue& v) { v.elements(); };
    const Read members = [](const JsonValue& v) { v.members(); };
    struct Case {
        const char* key;
        const char* reader;
        Read read;
        std::optional<Kind> expected;
    };
    // A null value is Missing for every typed reader, while a present value of the wrong kind is
    // Corrupt.
    const Case cases[] = {
        {"int", "toInt", toInt, std::nullopt},
        {"whole", "toInt", toInt, std::nullopt},
        {"exp", "toInt64", toInt64, std::nullopt},
        {"half", "toInt", toInt, Kind::Corrupt},
        {"half", "toInt64", toInt64, Kind::Corrupt},
        {"half", "toUInt64", toUInt64, Kind::Corrupt},
        {"half", "toDouble", toDouble, std::nullopt},
        {"neg", "toUInt64", toUInt64, Kind::Corrupt},
        {"neg", "toInt", toInt, std::nullopt},
        {"big", "toInt", toInt, Kind::Corrupt},
        {"big", "toInt64", toInt64, std::nullopt},
        {"huge", "toUInt64", toUInt64, std::nullopt},
        {"huge", "toInt64", toInt64, Kind::Corrupt},
        {"tooHuge", "toUInt64", toUInt64, Kind::Corrupt},
        {"beyond", "toUInt64", toUInt64, Kind::Corrupt},
        {"over", "toInt64", toInt64, Kind::Corrupt},
        {"over", "toUInt64", toUInt64, std::nullopt},
        {"s", "toInt", toInt, Kind::Corrupt},
        {"s", "toDouble", toDouble, Kind::Corrupt},
        {"s", "toString", toString, std::nullopt},
        {"int", "toString", toString, Kind::Corrupt},
        {"int", "toBool", toBool, Kind::Corrupt},
        {"b", "toInt", toInt, Kind::Corrupt},
        {"s", "toBool", toBool, Kind::Corrupt},
        {"n", "toString", toString, Kind::Missing},
        {"n", "toInt", toInt, Kind::Missing},
        {"a", "members", members, Kind::Corrupt},
        {"o", "elements", elements, Kind::Corrupt},
        {"a", "elements", elements, std::nullopt},
        {"o", "members", members, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.reader);
        // find returns null only for an absent key. Every key in the table exists in doc, so the
        // assertion guards the lookup, not the reader.
        const JsonValue* value = doc.find(QString::fromLatin1(c.key));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(failure([&] { c.read(*value); }), c.expected);
    }
    EXPECT_EQ(doc.at(u"whole").toInt(), 3);
    // The exact results of the numeric boundary cases are checked here, not just their acceptance.
    EXPECT_EQ(doc.at(u"huge").toUInt64(), 10000000000000000000ULL);
    EXPECT_EQ(doc.at(u"over").toUInt64(), 9223372036854775808ULL);
}

TEST(Json, RequiredAndOptionalMembers)
{
    const JsonValue doc = parseJson(R"({"present": 1, "null": null, "unknown": {"deep": []}})");
    // at treats an absent key and a null value alike, as Missing.
    EXPECT_EQ(failure([&] { doc.at(u"absent"); }), Kind::Missing);
    EXPECT_EQ(failure([&] { doc.at(u"null"); }), Kind::Missing);
    // Keys compare case-sensitively, so "Present" is absent.
    EXPECT_EQ(failure([&] { doc.at(u"Present"); }), Kind::Missing); // keys are case-sensitive
    EXPECT_EQ(doc.at(u"present").toInt(), 1);

    // find tells the two apart: it returns nullptr for an absent key and a pointer to a null value
    // for "null".
    EXPECT_EQ(doc.find(u"absent"), nullptr);
    ASSERT_NE(doc.find(u"null"), nullptr);
    EXPECT_TRUE(doc.find(u"null")->isNull());

    // optional folds both absence and null into an empty optional.
    EXPECT_FALSE(doc.optional(u"absent").has_value());
    EXPECT_FALSE(doc.optional(u"null").has_value());
    EXPECT_EQ(doc.optional(u"present")->toInt(), 1);

    // Asking a member of something that is not an object.
    const JsonValue list = parseJson("[1]");
    // On a value that is not an object, at, find and optional all throw Corrupt.
    EXPECT_EQ(failure([&] { list.at(u"x"); }), Kind::Corrupt);
    EXPECT_EQ(failure([&] { list.find(u"x"); }), Kind::Corrupt);
    EXPECT_EQ(failure([&] { list.optional(u"x"); }), Kind::Corrupt);
    EXPECT_EQ(failure([&] { parseJson("\"s\"").at(u"x"); }), Kind::Corrupt);
    // A default-constructed JsonValue is null, so at on it reports Missing instead.
    EXPECT_EQ(failure([&] { JsonValue().at(u"x"); }), Kind::Missing);
}

TEST(Json, DuplicateKeysKeepTheLastValueAtTheFirstPlace)
{
    // The test runs with no filler keys and again with 40 filler keys placed between the first "a"
    // and its repeats.
    for (const int extraKeys : {0, 40}) {
        SCOPED_TRACE(extraKeys);
        QByteArray text = R"({"a":1,"b":2)";
        for (int i = 0; i < extraKeys; ++i)
            text += ",\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i);
        // "a" appears three times. The last value, an object, wins, but "a" stays at index 0.
        text += R"(,"a":3,"a":{"x":true}})";
        const JsonValue doc = parseJson(text);
        const auto& members = doc.members();
        // Repeated keys add no members, so the object has 2 + extraKeys.
        ASSERT_EQ(members.size(), 2 + extraKeys);
        EXPECT_EQ(members[0].first, "a");
        EXPECT_TRUE(members[0].second.at(u"x").toBool());
        EXPECT_EQ(members[1].first, "b");
        EXPECT_TRUE(doc.at(u"a").at(u"x").toBool());
        if (extraKeys) {
            EXPECT_EQ(doc.at(u"k39").toInt(), 39);
        }
    }
}

TEST(Json, CopiesAreIndependentValues)
{
    JsonValue original = JsonValue::object();
    original.insert("list", JsonValue::array({1, 2}));
    // Replacing "list" and adding "new" in the copy must leave the original's written text
    // unchanged.
    JsonValue copy = original;
    copy.insert("list", JsonValue::array({9}));
    copy.insert("new", "x");
    EXPECT_EQ(writeJson(original), R"({"list":[1,2]})");
    EXPECT_EQ(writeJson(copy), R"({"list":[9],"new":"x"})");

    JsonValue list = JsonValue::array();
    // The copy of an empty array stays empty after the original gains an element.
    JsonValue listCopy = list;
    list.append(true);
    EXPECT_EQ(writeJson(listCopy), "[]");
    EXPECT_EQ(writeJson(list), "[true]");
    EXPECT_FALSE(list == listCopy);
    // Writing copy and parsing it back gives a value equal under ==, so == compares structure and
    // content.
    EXPECT_EQ(parseJson(writeJson(copy)), copy);

    // Adding a member to something that is not an object is a programming error.
    JsonValue number = 1;
    // insert on a number throws JsonEncodeError, the writer-side error type, rather than a decode
    // error.
    EXPECT_THROW(number.insert("x", 1), JsonEncodeError);
}

TEST(Json, WriterGoldenCases)
{
    // Members are inserted in the listed order, so a key listed twice tests insert's
    // replace-in-place.
    auto object = [](std::initializer_list<std::pair<const char*, JsonValue>> members) {
        JsonValue o = JsonValue::object();
        for (const auto& [key, value] : members)
            o.insert(QString::fromUtf8(key), value);
        return o;
    };
    struct Case {
        JsonValue value;
        JsonKeyOrder order;
        QByteArray expected;
    };
    const Case cases[] = {
        {JsonValue(), JsonKeyOrder::FieldOrder, "null"},
        {true, JsonKeyOrder::FieldOrder, "true"},
        {0, JsonKeyOrder::FieldOrder, "0"},
        {-17, JsonKeyOrder::FieldOrder, "-17"},
        {std::numeric_limits<qint64>::min(), JsonKeyOrder::FieldOrder, "-9223372036854775808"},
        {std::numeric_limits<quint64>::max(), JsonKeyOrder::FieldOrder, "18446744073709551615"},
        {1920.0, JsonKeyOrder::FieldOrder, "1920"},
        {-3.0, JsonKeyOrder::FieldOrder, "-3"},
        {0.0, JsonKeyOrder::FieldOrder, "0"},
        {-0.0, JsonKeyOrder::FieldOrder, "0"},
        {0.1, JsonKeyOrder::FieldOrder, "0.1"},
        {1.5, JsonKeyOrder::FieldOrder, "1.5"},
        {1.0 / 3.0, JsonKeyOrder::FieldOrder, "0.3333333333333333"},
        {29.97, JsonKeyOrder::FieldOrder, "29.97"},
        {1e16, JsonKeyOrder::FieldOrder, "10000000000000000"},
        {1e20, JsonKeyOrder::FieldOrder, "1e+20"},
        {1e-7, JsonKeyOrder::FieldOrder, "1e-07"},
        {"", JsonKeyOrder::FieldOrder, "\"\""},
        {"https://a/b", JsonKeyOrder::FieldOrder, R"("https:\/\/a\/b")"},
        {"quote\" back\\ nl\n tab\t cr\r bs\b ff\f", JsonKeyOrder::FieldOrder,
         R"("quote\" back\\ nl\n tab\t cr\r bs\b ff\f")"},
        {QString(QChar(0)) + QChar(0x1f) + QChar(0x7f), JsonKeyOrder::FieldOrder, "\"\\u0000\\u001f\x7f\""},
        {QString::fromUtf8("é€😀 “x”"), JsonKeyOrder::FieldOrder, "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \xe2\x80\x9cx\xe2\x80\x9d\""},
        // Escapes beside text that is not ASCII, and an unpaired surrogate as Qt's encoder writes it ("?").
        {QString::fromUtf8("é/\"\n") + QChar(1) + QChar(0x7f), JsonKeyOrder::FieldOrder, "\"\xc3\xa9\\/\\\"\\n\\u0001\x7f\""},
        {QString(QChar(0xd800)) + QStringLiteral("/a"), JsonKeyOrder::FieldOrder, "\"?\\/a\""},
        {JsonValue::array(), JsonKeyOrder::FieldOrder, "[]"},
        {JsonValue::object(), JsonKeyOrder::FieldOrder, "{}"},
        {JsonValue::array({1, "a", JsonValue(), false, 2.5}), JsonKeyOrder::FieldOrder, R"([1,"a",null,false,2.5])"},
        {object({{"width", 1920}, {"height", 1080.0}, {"id", "A/B"}}), JsonKeyOrder::FieldOrder,
         R"({"width":1920,"height":1080,"id":"A\/B"})"},
        {object({{"width", 1920}, {"height", 1080.0}, {"id", "A/B"}}), JsonKeyOrder::Sorted,
         R"({"height":1080,"id":"A\/B","width":1920})"},
        // Sorting is by code point: capitals before small letters, and U+1F600 after U+FFFD
        // (UTF-16 order would put its surrogates first).
        {object({{"b", 1}, {"a", 2}, {"B", 3}, {"\xef\xbf\xbd", 4}, {"\xf0\x9f\x98\x80", 5}, {"aa", 6}}),
         JsonKeyOrder::Sorted, "{\"B\":3,\"a\":2,\"aa\":6,\"b\":1,\"\xef\xbf\xbd\":4,\"\xf0\x9f\x98\x80\":5}"},
        // Sorting reaches into nested objects and arrays.
        {object({{"z", JsonValue::array({object({{"y", 1}, {"x", 2}})})}, {"a", object({{"d", 1}, {"c", 2}})}}),
         JsonKeyOrder::Sorted, R"({"a":{"c":2,"d":1},"z":[{"x":2,"y":1}]})"},
        // Replacing a member keeps its place.
        {object({{"a", 1}, {"b", 2}, {"a", 3}}), JsonKeyOrder::FieldOrder, R"({"a":3,"b":2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(writeJson(c.value, c.order), c.expected);
    }
}

TEST(Json, LongStringsAreWrittenWhole)
{
    // A megabyte of text with escapes at both ends and all through, ASCII and not: the sizes the
    // writer works out beforehand must be right to the byte.
    const QString unit = QStringLiteral("ab/c\"d\\e\n") + QChar(0x1f);
    // Each unit holds a slash, a quote, a backslash, a newline and the control character 0x1f, so
    // every unit forces escapes. This is the escaped text expected for one unit.
    const QByteArray unitWritten = R"(ab\/c\"d\\e\n\u001f)";
    // The test runs once all in ASCII and once with é added at the very end, after 100,000 escaped
    // units.
    for (const QString& tail : {QString(), QString::fromUtf8("é")}) {
        SCOPED_TRACE(tail.toStdString());
        // The leading / and the trailing quote put escapes at both ends of the text, in addition
        // to those in each unit.
        const QString text = QStringLiteral("/") + unit.repeated(100'000) + tail + QStringLiteral("\"");
        const QByteArray expected = "\"\\/" + unitWritten.repeated(100'000) + tail.toUtf8() + "\\\"\"";
        EXPECT_EQ(writeJson(JsonValue(text)), expected);
        // Reading the written text back must give the original string.
        EXPECT_EQ(parseJson(expected).toString(), text);
    }
}

TEST(Json, LongStringsReadAsShortOnesDo)
{
    // Long literals are read apart from the others; every fragment inside one must be accepted,
    // and read, or refused exactly as the same fragment in a short literal is.
    // Not a hex digit, so that no fragment's escape runs on into the padding.
    const QByteArray padding(5'000, 'p');
    // Valid and faulty fragments are mixed in this list. The expected outcome of each fragment is
    // taken from its short reading, not listed here.
    const QByteArray fragments[] = {
        "", "\\\"", "\\\\", "\\/", "/", "\\b\\f\\n\\r\\t", "\\u0041", "\\u00e9", "\\u00E9", "\\u0000", "\\u20ac",
        "\\ud83d\\ude00", "\\uD83D\\uDE00", "\xc3\xa9", "\xf0\x9f\x98\x80", "\x7f", " ~",
        "\\x", "\\u12", "\\u12G4", "\\ud800", "\\udc00", "\\ud800\\u0041", "\\ud800\\", "\\ud800x", "\n", "\t",
        QByteArray("\x01", 1), "\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf", "\\",
    };
    for (const QByteArray& fragment : fragments) {
        SCOPED_TRACE(fragment.toStdString());
        std::optional<QString> shortReading;
        // The short literal sets the reference: either the kind of failure, or the decoded string.
        const auto shortFailure = failure([&] { shortReading = parseJson("\"" + fragment + "\"").toString(); });
        // Padding goes on both sides, after only, or before only, so the fragment lands in the
        // middle, at the start and at the end of a long literal.
        for (const auto& [before, after] : {std::pair{true, true}, std::pair{false, true}, std::pair{true, false}}) {
            // With 5,000 bytes of padding, every literal passes the 4,096-byte length that selects
            // the separate reading pass.
            const QByteArray literal = (before ? padding : QByteArray()) + fragment + (after ? padding : QByteArray());
            std::optional<JsonValue> longReading;
            const auto longFailure = failure([&] { longReading = parseJson("[\"" + literal + "\"]"); });
            EXPECT_EQ(longFailure, shortFailure) << before << after;
            // When both readings succeed, the long string must be the short one with the same
            // padding around it.
            if (!shortReading || !longReading)
                continue;
            const QString pad = QString::fromLatin1(padding);
            EXPECT_EQ(longReading->elements().value(0).toString(),
                      (before ? pad : QString()) + *shortReading + (after ? pad : QString()));
        }
    }

    // Long keys and values among short ones keep their places, and a fault after them is still one.
    const QString big = QString(6'000, QChar(u'k'));
    // big and bigger are both longer than 4,096. bigger ends in a / that is written escaped once
    // and raw once. big appears as a key at two levels. "a" repeats, so its first place holds the
    // last value, "z".
    const QString bigger = QString(9'000, QChar(u'v')) + QChar(u'/');
    const QByteArray text = "{\"a\":\"x\",\"" + big.toLatin1() + "\":\"" + bigger.toLatin1().replace("/", "\\/")
        + "\",\"b\":[\"y\",\"" + bigger.toLatin1() + "\",{\"" + big.toLatin1() + "\":1}],\"a\":\"z\"}";
    // The expected object is built in the order the members first appear, which is the order the
    // parser keeps.
    JsonValue expected = JsonValue::object();
    JsonValue inner = JsonValue::object();
    inner.insert(big, 1);
    expected.insert("a", "z");
    expected.insert(big, bigger);
    expected.insert("b", JsonValue::array({"y", bigger, inner}));
    EXPECT_EQ(parseJson(text), expected);
    // Each variant breaks the text after the long literals. The faults are a missing closing
    // brace, a trailing comma, an extra bracket, trailing text, a trailing comma after a long
    // element, and two adjacent strings.
    for (const QByteArray& faulty : {text.chopped(1), text.chopped(1) + ",}", "[" + text + "]]", text + "x",
                                     "[\"" + big.toLatin1() + "\",]", "[\"" + big.toLatin1() + "\"\"x\"]"}) {
        SCOPED_TRACE(faulty.right(40).toStdString());
        EXPECT_EQ(failure([&] { parseJson(faulty); }), Kind::Corrupt);
    }
}

TEST(Json, ALoneContinuationByteIsRefusedOnEitherSideOfTheLongLiteralLength)
{
    // Literals of 4,096 bytes and more are read by a pass of their own. A raw 0x80 is no UTF-8
    // wherever it stands, first, last or at the 4,096th byte, in a literal just short of that
    // length or past it; U+0080 written in UTF-8 in the same places reads back.
    for (const qsizetype length : {4094, 4095, 4096, 4097, 8192}) {
        // The 0x80 is placed first, at index 4095 and last. An index at or past the length is
        // skipped, for example 4095 when the length is 4094.
        for (const qsizetype at : {qsizetype(0), qsizetype(4095), length - 1}) {
            if (at >= length)
                continue;
            SCOPED_TRACE(testing::Message() << length << " bytes, 0x80 at " << at);
            QByteArray lone(length, 'a');
            lone[at] = char(0x80);
            EXPECT_EQ(failure([&] { parseJson("[\"" + lone + "\"]"); }), Kind::Corrupt);
            EXPECT_EQ(failure([&] { parseJson("{\"" + lone + "\":1}"); }), Kind::Corrupt);

            QByteArray encoded(length, 'a');
            // The two-byte encoding replaces indexes at - 1 and at, so it ends where the lone byte
            // stood. For at = 0 it covers indexes 0 and 1. The literal's length does not change.
            const qsizetype unit = std::max<qsizetype>(0, at - 1);
            encoded.replace(unit, 2, "\xc2\x80");
            JsonValue read;
            ASSERT_EQ(failure([&] { read = parseJson("[\"" + encoded + "\"]"); }), std::nullopt);
            // What is read back must equal the UTF-8 decoding of the same bytes.
            EXPECT_EQ(read.elements().value(0).toString(), QString::fromUtf8(encoded));
        }
    }
}

TEST(Json, AnErrorKeepsOnlyTheHeadOfWhatItQuotes)
{
    // The parser's detail quotes the token it refused: of a literal of many megabytes the error
    // keeps a bounded head, which still says where the fault stands.
    for (const qsizetype length : {qsizetype(100), qsizetype(5'000), qsizetype(16) << 20}) {
        SCOPED_TRACE(length);
        // The literal is refused at the raw \x01 control byte after the padding.
        const QByteArray text = "[\"" + QByteArray(length, 'p') + "\x01\"]";
        try {
            parseJson(text);
            ADD_FAILURE() << "accepted";
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(error.kind(), Kind::Corrupt);
            EXPECT_LE(error.debugText().size(), JsonDecodeError::maximumDebugTextCharacters);
            // Positions count from 1. '[' and '"' are bytes 1 and 2, the padding fills bytes 3 to
            // length + 2, so the fault is byte length + 3. For length 100 the detail starts "Byte
            // 103: ".
            EXPECT_TRUE(error.debugText().startsWith(QStringLiteral("Byte %1: ").arg(length + 3)))
                << error.debugText().left(80).toStdString();
        }
    }

    // Any detail is cut to the bound, never between the halves of a surrogate pair.
    const qsizetype limit = JsonDecodeError::maximumDebugTextCharacters;
    // A detail of exactly the limit is kept whole.
    EXPECT_EQ(JsonDecodeError::corrupt(QString(limit, QChar(u'x'))).debugText(), QString(limit, QChar(u'x')));
    const QString cut = JsonDecodeError::missing(QString(limit + 1, QChar(u'x'))).debugText();
    // One character over the limit is cut to limit - 1 characters plus an ellipsis, so the total
    // stays at the limit.
    EXPECT_EQ(cut, QString(limit - 1, QChar(u'x')) + QChar(u'\u2026'));
    const QString pair = QString(limit - 2, QChar(u'x')) + QString::fromUtf8("\xf0\x9f\x98\x80") + "yy";
    // Here the cut would leave the high surrogate at index limit - 2. That surrogate is dropped
    // too, giving limit - 2 x's and the ellipsis.
    EXPECT_EQ(JsonDecodeError::corrupt(pair).debugText(), QString(limit - 2, QChar(u'x')) + QChar(u'\u2026'));
}

TEST(Json, StringsKeptAsBytesAreTheSameStrings)
{
    // Made from bytes or read from a long literal, a string reads, compares and writes as the
    // same text held as a QString.
    const QByteArray ascii = QByteArray("ab/c\"d\\e\n").repeated(1'000);
    // The added é byte above 0x7f makes the Latin-1 bytes differ from their UTF-8 encoding.
    const QByteArray latin1 = "caf\xe9 " + ascii;
    const QByteArray written = writeJson(JsonValue(QString::fromLatin1(ascii)));
    // Writing the text and parsing it back from a literal over 4,096 bytes gives the other kind of
    // string held as bytes.
    const JsonValue read = parseJson("[" + written + "]").elements().value(0);
    for (const QByteArray& text : {ascii, latin1, QByteArray()}) {
        SCOPED_TRACE(text.left(12).toStdString());
        const JsonValue bytes = jsonLatin1String(text);
        const JsonValue string(QString::fromLatin1(text));
        EXPECT_TRUE(bytes.isString());
        EXPECT_EQ(bytes.toString(), string.toString());
        // jsonStringUtf8 gives UTF-8 whichever way the string is held. For latin1, the é byte
        // becomes two bytes.
        EXPECT_EQ(jsonStringUtf8(bytes), string.toString().toUtf8());
        EXPECT_EQ(jsonStringUtf8(string), string.toString().toUtf8());
        // Equality is checked in both directions, because the two operands hold their text
        // differently.
        EXPECT_EQ(bytes, string);
        EXPECT_EQ(string, bytes);
        EXPECT_EQ(writeJson(bytes), writeJson(string));
    }
    EXPECT_EQ(read, JsonValue(QString::fromLatin1(ascii)));
    EXPECT_EQ(jsonStringUtf8(read), ascii);
    EXPECT_NE(jsonLatin1String("a"), JsonValue("b"));
    // jsonStringUtf8 throws Corrupt for a number and Missing for null.
    EXPECT_EQ(failure([] { jsonStringUtf8(JsonValue(1)); }), Kind::Corrupt);
    EXPECT_EQ(failure([] { jsonStringUtf8(JsonValue()); }), Kind::Missing);
}

TEST(Json, AppendedTextFollowsWhatIsThere)
{
    JsonValue object = JsonValue::object();
    object.insert("id", "A/B");
    QByteArray out("head:");
    // appendJson writes after the bytes already in out and adds no separator, so the array follows
    // the object directly.
    appendJson(out, object);
    appendJson(out, JsonValue::array({1, 2}));
    EXPECT_EQ(out, R"(head:{"id":"A\/B"}[1,2])");
}

TEST(Json, WrittenDoublesReadBackExactly)
{
    // The values include the smallest subnormal, both extremes of double, literals that round when
    // converted, and 1e17 beside 1e17 + 16. Doubles near 1e17 are 16 apart, so those two are
    // neighbours.
    const double values[] = {0.1, 1.0 / 3.0, 2.0 / 3.0, 1e-300, 5e-324, std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(), 1e21, 123456.789, 9007199254740993.0,
                             4503599627370497.5, 0.30000000000000004, 1e17, 1e17 + 16, -1e-10};
    for (const double value : values) {
        SCOPED_TRACE(value);
        // Each value is written inside an array and read back from it.
        const JsonValue back = parseJson(writeJson(JsonValue::array({value})));
        EXPECT_EQ(back.elements()[0].toDouble(), value);
    }
}

TEST(Json, NonFiniteNumbersAreNotWritten)
{
    const double values[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    for (const double value : values) {
        SCOPED_TRACE(value);
        JsonValue doc = JsonValue::object();
        doc.insert("ok", 1);
        // The non-finite value sits in an array inside an object, after a valid member, so the
        // writer must reject it deep in the tree.
        doc.insert("inner", JsonValue::array({value}));
        try {
            writeJson(doc);
            ADD_FAILURE() << "written";
        } catch (const JsonEncodeError& error) {
            // Writer errors carry a sentence of their own, distinct from the two reader sentences.
            EXPECT_EQ(error.description(),
                      QString::fromUtf8("The data couldn’t be written because it isn’t in the correct format."));
        }
    }
}

TEST(Json, LargeObjectsReadInLinearTime)
{
    // 200,000 members, half of them repeats: quadratic key handling would take minutes here.
    QByteArray text = "{";
    // i % 100000 makes keys key0 to key99999 appear twice. The second pass overwrites each one, so
    // key5 holds 100005 and still sits at index 5.
    for (int i = 0; i < 200000; ++i) {
        if (i)
            text += ',';
        text += "\"key" + QByteArray::number(i % 100000) + "\":" + QByteArray::number(i);
    }
    text += '}';
    const JsonValue doc = parseJson(text);
    EXPECT_EQ(doc.members().size(), 100000);
    EXPECT_EQ(doc.at(u"key5").toInt(), 100005);
    EXPECT_EQ(doc.members()[5].first, "key5");
}

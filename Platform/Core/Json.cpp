#include "Platform/Core/Json.h"
#include "Platform/Core/JsonBytes.h"
#include "Platform/Core/HexDigit.h"

#include <QHash>
#include <QSharedData>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace wick::platform {

// ---------------------------------------------------------------------------------------------
// Errors

namespace {

// At most LIMIT characters of TEXT, the last of them "…" when it was cut; never half a surrogate pair.
QString bounded(QString text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype kept = limit - 1;
    if (kept > 0 && text.at(kept - 1).isHighSurrogate())
        --kept;
    text.truncate(kept);
    text.append(QChar(u'\u2026'));
    return text;
}

// The parser's own detail, of which only the head is read: the rest would be copied (twice over,
// as UTF-16) only to be cut.
QString parserDetail(const char* what)
{
    const std::string_view detail(what);
    const auto head = std::min(detail.size(), std::size_t(JsonDecodeError::maximumDebugTextCharacters) * 4);
    return QString::fromUtf8(detail.data(), qsizetype(head));
}

} // namespace

JsonDecodeError::JsonDecodeError(Kind kind, QString debugText)
    : OperatorError(sentence(kind)), m_kind(kind), m_debugText(bounded(std::move(debugText), maximumDebugTextCharacters))
{
}

QString JsonDecodeError::sentence(Kind kind)
{
    return kind == Kind::Missing
        ? QStringLiteral("The data couldn\u2019t be read because it is missing.")
        : QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.");
}

JsonEncodeError::JsonEncodeError(QString debugText)
    : OperatorError(QStringLiteral("The data couldn\u2019t be written because it isn\u2019t in the correct format.")),
      m_debugText(std::move(debugText))
{
}

// ---------------------------------------------------------------------------------------------
// Values

struct JsonValue::Data : QSharedData {
    explicit Data(Type t) : type(t) {}

    Type type;
    bool boolean = false;
    bool isUnsigned = false; // an integer above the signed range, held in uinteger
    qint64 integer = 0;
    quint64 uinteger = 0;
    double number = 0;
    QString string;
    // A string made from Latin-1 bytes keeps them, and no UTF-16 copy: a picture's Base64 read
    // from the feed or written to it is megabytes, and is only ever wanted as bytes.
    std::optional<QByteArray> latin1;
    bool asciiOnly = false; // of latin1
    QList<JsonValue> elements;
    QList<Member> members;
    // Position of each key, kept once an object grows past a few members, so that reading an
    // object with many keys (or many repeated keys) stays linear.
    QHash<QString, qsizetype> index;

    static constexpr qsizetype IndexThreshold = 16;

    qsizetype position(QStringView key) const
    {
        if (!index.isEmpty()) {
            const auto it = index.constFind(key.toString());
            return it == index.cend() ? -1 : it.value();
        }
        for (qsizetype i = 0; i < members.size(); ++i)
            if (members[i].first == key)
                return i;
        return -1;
    }
};

namespace {

QString typeName(JsonValue::Type type)
{
    switch (type) {
    case JsonValue::Type::Null: return QStringLiteral("null");
    case JsonValue::Type::Bool: return QStringLiteral("a Boolean");
    case JsonValue::Type::Integer: return QStringLiteral("an integer");
    case JsonValue::Type::Double: return QStringLiteral("a number");
    case JsonValue::Type::String: return QStringLiteral("a string");
    case JsonValue::Type::Array: return QStringLiteral("an array");
    case JsonValue::Type::Object: return QStringLiteral("an object");
    }
    return {};
}

[[noreturn]] void wrongType(const JsonValue& value, const char* expected)
{
    if (value.isNull())
        throw JsonDecodeError::missing(QStringLiteral("Expected %1, found null").arg(QLatin1String(expected)));
    throw JsonDecodeError::corrupt(
        QStringLiteral("Expected %1, found %2").arg(QLatin1String(expected), typeName(value.type())));
}

[[noreturn]] void outOfRange(const char* expected)
{
    throw JsonDecodeError::corrupt(QStringLiteral("Number does not fit %1").arg(QLatin1String(expected)));
}

// The integral value of a double in [low, high), or nothing.
bool integralDouble(double d, double low, double high)
{
    return std::isfinite(d) && d >= low && d < high && std::trunc(d) == d;
}

constexpr double TwoTo63 = 9223372036854775808.0;
constexpr double TwoTo64 = 18446744073709551616.0;

} // namespace

JsonValue::JsonValue() noexcept = default;
JsonValue::~JsonValue() = default;
JsonValue::JsonValue(const JsonValue& other) noexcept = default;
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) noexcept = default;
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::JsonValue(Data* data) noexcept : d(data) {}

JsonValue::JsonValue(bool value) : d(new Data(Type::Bool))
{
    d->boolean = value;
}

JsonValue::JsonValue(int value) : JsonValue(qint64(value)) {}
JsonValue::JsonValue(unsigned value) : JsonValue(qint64(value)) {}
JsonValue::JsonValue(long value) : JsonValue(qint64(value)) {}
JsonValue::JsonValue(unsigned long value) : JsonValue(quint64(value)) {}

JsonValue::JsonValue(qint64 value) : d(new Data(Type::Integer))
{
    d->integer = value;
}

JsonValue::JsonValue(quint64 value) : d(new Data(Type::Integer))
{
    if (value > quint64(std::numeric_limits<qint64>::max())) {
        d->isUnsigned = true;
        d->uinteger = value;
    } else {
        d->integer = qint64(value);
    }
}

JsonValue::JsonValue(double value) : d(new Data(Type::Double))
{
    d->number = value;
}

JsonValue::JsonValue(QString value) : d(new Data(Type::String))
{
    d->string = std::move(value);
}

JsonValue::JsonValue(const char* utf8) : JsonValue(QString::fromUtf8(utf8)) {}

JsonValue JsonValue::array(QList<JsonValue> elements)
{
    auto* data = new Data(Type::Array);
    data->elements = std::move(elements);
    return JsonValue(data);
}

JsonValue JsonValue::object()
{
    return JsonValue(new Data(Type::Object));
}

JsonValue::Data& JsonValue::mutableData(Type expected)
{
    if (!d)
        d = new Data(expected);
    else if (d->type != expected)
        throw JsonEncodeError(QStringLiteral("Cannot add to %1").arg(typeName(d->type)));
    d.detach();
    return *d;
}

JsonValue& JsonValue::insert(const QString& key, JsonValue value)
{
    Data& data = mutableData(Type::Object);
    const qsizetype at = data.position(key);
    if (at >= 0) {
        data.members[at].second = std::move(value);
        return *this;
    }
    data.members.append({key, std::move(value)});
    if (!data.index.isEmpty()) {
        data.index.insert(key, data.members.size() - 1);
    } else if (data.members.size() > Data::IndexThreshold) {
        data.index.reserve(data.members.size() * 2);
        for (qsizetype i = 0; i < data.members.size(); ++i)
            data.index.insert(data.members[i].first, i);
    }
    return *this;
}

void JsonValue::append(JsonValue value)
{
    mutableData(Type::Array).elements.append(std::move(value));
}

JsonValue::Type JsonValue::type() const noexcept
{
    return d ? d->type : Type::Null;
}

const JsonValue* JsonValue::find(QStringView key) const
{
    if (!isObject())
        wrongType(*this, "an object");
    const qsizetype at = d->position(key);
    return at < 0 ? nullptr : &d->members[at].second;
}

const JsonValue& JsonValue::at(QStringView key) const
{
    const JsonValue* value = find(key);
    if (!value)
        throw JsonDecodeError::missing(QStringLiteral("No value for key \u201C%1\u201D").arg(key));
    if (value->isNull())
        throw JsonDecodeError::missing(QStringLiteral("Null value for key \u201C%1\u201D").arg(key));
    return *value;
}

std::optional<JsonValue> JsonValue::optional(QStringView key) const
{
    const JsonValue* value = find(key);
    if (!value || value->isNull())
        return std::nullopt;
    return *value;
}

bool JsonValue::toBool() const
{
    if (!isBool())
        wrongType(*this, "a Boolean");
    return d->boolean;
}

qint64 JsonValue::toInt64() const
{
    if (isInteger()) {
        if (d->isUnsigned)
            outOfRange("a 64-bit signed integer");
        return d->integer;
    }
    if (isDouble()) {
        if (!integralDouble(d->number, -TwoTo63, TwoTo63))
            outOfRange("a 64-bit signed integer");
        return qint64(d->number);
    }
    wrongType(*this, "an integer");
}

quint64 JsonValue::toUInt64() const
{
    if (isInteger()) {
        if (d->isUnsigned)
            return d->uinteger;
        if (d->integer < 0)
            outOfRange("a 64-bit unsigned integer");
        return quint64(d->integer);
    }
    if (isDouble()) {
        if (!integralDouble(d->number, 0.0, TwoTo64))
            outOfRange("a 64-bit unsigned integer");
        return quint64(d->number);
    }
    wrongType(*this, "an integer");
}

int JsonValue::toInt() const
{
    const qint64 value = toInt64();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        outOfRange("a 32-bit integer");
    return int(value);
}

double JsonValue::toDouble() const
{
    if (isDouble())
        return d->number;
    if (isInteger())
        return d->isUnsigned ? double(d->uinteger) : double(d->integer);
    wrongType(*this, "a number");
}

QString JsonValue::toString() const
{
    if (!isString())
        wrongType(*this, "a string");
    return d->latin1 ? QString::fromLatin1(*d->latin1) : d->string;
}

const QList<JsonValue>& JsonValue::elements() const
{
    if (!isArray())
        wrongType(*this, "an array");
    return d->elements;
}

const QList<JsonValue::Member>& JsonValue::members() const
{
    if (!isObject())
        wrongType(*this, "an object");
    return d->members;
}

bool operator==(const JsonValue& a, const JsonValue& b)
{
    if (a.type() != b.type())
        return false;
    if (a.d == b.d)
        return true;
    switch (a.type()) {
    case JsonValue::Type::Null: return true;
    case JsonValue::Type::Bool: return a.d->boolean == b.d->boolean;
    case JsonValue::Type::Integer:
        return a.d->isUnsigned == b.d->isUnsigned && a.d->integer == b.d->integer && a.d->uinteger == b.d->uinteger;
    case JsonValue::Type::Double: return a.d->number == b.d->number;
    case JsonValue::Type::String:
        if (a.d->latin1 && b.d->latin1)
            return *a.d->latin1 == *b.d->latin1;
        if (a.d->latin1)
            return b.d->string == QLatin1StringView(*a.d->latin1);
        if (b.d->latin1)
            return a.d->string == QLatin1StringView(*b.d->latin1);
        return a.d->string == b.d->string;
    case JsonValue::Type::Array: return a.d->elements == b.d->elements;
    case JsonValue::Type::Object: return a.d->members == b.d->members;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Reading: nlohmann-json's lexer and grammar, building our values directly through its SAX
// interface so that depth, numbers and key order are ours to decide.

namespace {

// The escapes of one letter after the backslash, read and written alike.
struct ShortEscape {
    char letter;
    char character;
};
constexpr std::array<ShortEscape, 8> shortEscapes = {{
    {'"', '"'}, {'\\', '\\'}, {'/', '/'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
}};

// Long string literals (a picture's Base64 is megabytes, a package's slides tens of them) are read
// here rather than by nlohmann's lexer, which keeps every byte of a string twice on its way through
// and costs several times a plain copy. Each literal that is long and is ASCII text with valid
// escapes is decoded in one pass and left to the grammar as "", and the builder puts the decoded
// text back in its place, kept as its bytes. The grammar still sees every token where it stood, so what is accepted
// and what is refused does not change; a literal this cannot decode (a raw control or non-ASCII
// byte, a bad escape, a lone surrogate) is left as it stands for the lexer to judge.
constexpr qsizetype LongLiteralBytes = 4096;

struct TakenLiteral {
    std::size_t number; // of the literals in the text, keys included, counted from 0
    QByteArray text;    // ASCII
};

struct TakenLiterals {
    QByteArray text; // the JSON with each taken literal emptied
    std::vector<TakenLiteral> literals;
};

// The value of four hex digits at P, or -1.
int hexUnit(const char* p, const char* end)
{
    if (end - p < 4)
        return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigitValue(static_cast<unsigned char>(p[i]));
        if (digit < 0)
            return -1;
        unit = unit << 4 | digit;
    }
    return unit;
}

// The text of the literal between P and END (the quotes left out, so a backslash is never last),
// exactly as the lexer reads it; nullopt for anything but ASCII text written in ASCII with valid
// escapes.
std::optional<QByteArray> decodeLiteral(const char* p, const char* const end)
{
    QByteArray text(end - p, Qt::Uninitialized);
    char* const first = text.data();
    char* o = first;
    while (p != end) {
        const auto c = static_cast<unsigned char>(*p++);
        if (c != '\\') {
            if (c < 0x20 || c >= 0x80)
                return std::nullopt;
            *o++ = char(c);
            continue;
        }
        const char letter = *p++;
        if (letter == 'u') {
            // Only escapes of ASCII; the lexer reads the others (and refuses a lone surrogate).
            const int unit = hexUnit(p, end);
            if (unit < 0 || unit >= 0x80)
                return std::nullopt;
            p += 4;
            *o++ = char(unit);
            continue;
        }
        const auto* escape = std::find_if(shortEscapes.begin(), shortEscapes.end(),
                                          [letter](const ShortEscape& e) { return e.letter == letter; });
        if (escape == shortEscapes.end())
            return std::nullopt;
        *o++ = escape->character;
    }
    text.truncate(o - first);
    return text;
}

// Outside a literal a quote can only open one, so the text is cut at quotes alone: in text the
// lexer accepts this finds the literals it finds, and in other text it finds the same ones up to
// the first fault the lexer stops at.
std::optional<TakenLiterals> takeLongLiterals(QByteArrayView json)
{
    const char* const begin = json.data();
    const char* const end = begin + json.size();
    TakenLiterals taken;
    const char* copied = begin;
    std::size_t number = 0;
    for (const char* p = begin; p != end;) {
        const auto* open = static_cast<const char*>(std::memchr(p, '"', std::size_t(end - p)));
        if (!open)
            break;
        const char* close = open + 1;
        for (; close < end && *close != '"'; ++close) {
            if (*close == '\\' && ++close == end)
                break;
        }
        if (close >= end)
            break; // not closed: the lexer says so
        if (close - open - 1 >= LongLiteralBytes) {
            if (std::optional<QByteArray> text = decodeLiteral(open + 1, close)) {
                if (taken.text.isEmpty())
                    taken.text.reserve(json.size() / 8);
                taken.text.append(copied, open + 1 - copied);
                copied = close;
                taken.literals.push_back({number, std::move(*text)});
            }
        }
        ++number;
        p = close + 1;
    }
    if (taken.literals.empty())
        return std::nullopt;
    taken.text.append(copied, end - copied);
    return taken;
}

class Builder {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    Builder(int maxDepth, std::vector<TakenLiteral>* taken) : m_maxDepth(maxDepth), m_taken(taken) {}

    bool null() { return put(JsonValue()); }
    bool boolean(bool value) { return put(JsonValue(value)); }
    bool number_integer(number_integer_t value) { return put(JsonValue(qint64(value))); }
    bool number_unsigned(number_unsigned_t value) { return put(JsonValue(quint64(value))); }
    bool number_float(number_float_t value, const string_t&)
    {
        if (!std::isfinite(value))
            return fail(QStringLiteral("Number out of range"));
        return put(JsonValue(double(value)));
    }
    bool string(string_t& value)
    {
        if (std::optional<QByteArray> taken = takenLiteral())
            return put(jsonLatin1String(std::move(*taken)));
        return put(JsonValue(QString::fromUtf8(value.data(), qsizetype(value.size()))));
    }
    bool binary(binary_t&) { return fail(QStringLiteral("Binary value")); }

    bool start_object(std::size_t) { return open(JsonValue::object()); }
    bool key(string_t& value)
    {
        std::optional<QByteArray> taken = takenLiteral();
        m_frames.back().key = taken ? QString::fromLatin1(*taken) : QString::fromUtf8(value.data(), qsizetype(value.size()));
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonValue::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error)
    {
        // The byte first: the detail may be cut.
        return fail(QStringLiteral("Byte %1: %2").arg(position).arg(parserDetail(error.what())));
    }

    JsonValue result() const { return m_root; }
    const QString& error() const { return m_error; }

private:
    struct Frame {
        JsonValue container;
        QString key;
    };

    // Keys and string values arrive in the order their literals stand in the text, so the Nth
    // call is the Nth literal; the text of one read ahead, if it is.
    std::optional<QByteArray> takenLiteral()
    {
        const std::size_t number = m_literals++;
        if (m_taken && m_nextTaken < m_taken->size() && (*m_taken)[m_nextTaken].number == number)
            return std::move((*m_taken)[m_nextTaken++].text);
        return std::nullopt;
    }

    bool put(JsonValue value)
    {
        if (m_frames.empty()) {
            m_root = std::move(value);
            return true;
        }
        Frame& top = m_frames.back();
        if (top.container.isArray())
            top.container.append(std::move(value));
        else
            top.container.insert(top.key, std::move(value));
        return true;
    }

    bool open(JsonValue container)
    {
        if (int(m_frames.size()) >= m_maxDepth)
            return fail(QStringLiteral("Nesting deeper than %1 levels").arg(m_maxDepth));
        m_frames.push_back({std::move(container), {}});
        return true;
    }

    bool close()
    {
        JsonValue done = std::move(m_frames.back().container);
        m_frames.pop_back();
        return put(std::move(done));
    }

    bool fail(QString error)
    {
        if (m_error.isEmpty())
            m_error = std::move(error);
        return false;
    }

    int m_maxDepth;
    std::vector<TakenLiteral>* m_taken;
    std::size_t m_nextTaken = 0;
    std::size_t m_literals = 0;
    std::vector<Frame> m_frames;
    JsonValue m_root;
    QString m_error;
};

} // namespace

JsonValue parseJson(QByteArrayView utf8, int maxDepth)
{
    // A raw NUL byte is never valid JSON (inside strings it must be escaped), but nlohmann's lexer
    // takes it for the end of the input and would accept whatever follows it.
    if (utf8.contains('\0'))
        throw JsonDecodeError::corrupt(QStringLiteral("NUL byte in JSON text"));
    std::optional<TakenLiterals> taken = takeLongLiterals(utf8);
    const QByteArrayView text = taken ? QByteArrayView(taken->text) : utf8;
    Builder builder(maxDepth, taken ? &taken->literals : nullptr);
    bool ok = false;
    try {
        const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
        ok = nlohmann::json::sax_parse(begin, begin + text.size(), &builder,
                                       nlohmann::json::input_format_t::json, true, false);
    } catch (const nlohmann::json::exception& error) {
        throw JsonDecodeError::corrupt(parserDetail(error.what()));
    }
    if (!ok)
        throw JsonDecodeError::corrupt(builder.error().isEmpty() ? QStringLiteral("Invalid JSON") : builder.error());
    return builder.result();
}

// ---------------------------------------------------------------------------------------------
// Writing

// The writer reads the stored value without the checks of the typed accessors; strings kept as
// bytes are made and read through it too.
struct JsonWriterAccess {
    static const JsonValue::Data& data(const JsonValue& value) { return *value.d; }

    static JsonValue latin1String(QByteArray text)
    {
        auto* data = new JsonValue::Data(JsonValue::Type::String);
        data->asciiOnly =
            std::all_of(text.cbegin(), text.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        data->latin1 = std::move(text);
        return JsonValue(data);
    }

    static QByteArray utf8(const JsonValue& value)
    {
        if (!value.isString())
            (void)value.toString(); // throws the typed reader's error
        const JsonValue::Data& data = *value.d;
        if (data.latin1 && data.asciiOnly)
            return *data.latin1;
        return value.toString().toUtf8();
    }
};

JsonValue jsonLatin1String(QByteArray text)
{
    return JsonWriterAccess::latin1String(std::move(text));
}

QByteArray jsonStringUtf8(const JsonValue& value)
{
    return JsonWriterAccess::utf8(value);
}

namespace {

// Doubles whose integral value is written out in full; beyond this the shortest form
// (with an exponent) is both shorter and exact.
constexpr double WholeNumberDigitsLimit = 1e17;

// How many bytes each character below 0x80 takes inside a JSON string: 1 as it stands, 2 for the
// short escapes (and "/" as "\/"), 6 for the other control characters as "\u00XX".
constexpr std::array<unsigned char, 128> asciiWidths = [] {
    std::array<unsigned char, 128> widths{};
    for (int c = 0; c < 128; ++c)
        widths[std::size_t(c)] = c < 0x20 ? 6 : 1;
    for (const char c : {'"', '\\', '/', '\b', '\f', '\n', '\r', '\t'})
        widths[std::size_t(c)] = 2;
    return widths;
}();

// The escape of one character whose width is above 1; returns the end of what it wrote.
char* putEscape(char* out, unsigned c)
{
    static constexpr char digits[] = "0123456789abcdef";
    *out++ = '\\';
    const auto* escape = std::find_if(shortEscapes.begin(), shortEscapes.end(),
                                      [c](const ShortEscape& e) { return unsigned(e.character) == c; });
    if (escape != shortEscapes.end()) {
        *out++ = escape->letter;
        return out;
    }
    *out++ = 'u';
    *out++ = '0';
    *out++ = '0';
    *out++ = digits[c >> 4];
    *out++ = digits[c & 0x0f];
    return out;
}

// Text already in UTF-8, sized first and then written straight into its place.
void writeUtf8(QByteArray& out, QByteArrayView utf8)
{
    qsizetype width = 2;
    for (const char c : utf8)
        width += static_cast<unsigned char>(c) < 0x80 ? asciiWidths[std::size_t(c)] : 1;
    const qsizetype at = out.size();
    out.resize(at + width);
    char* o = out.data() + at;
    *o++ = '"';
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80 && asciiWidths[b] != 1)
            o = putEscape(o, b);
        else
            *o++ = c;
    }
    *o = '"';
}

// Long strings (a picture's Base64 is megabytes, a package's slides tens of them) are sized first
// and then written straight into their place, without an intermediate UTF-8 copy when the text is
// ASCII.
void writeString(QByteArray& out, const QString& text)
{
    const auto* const begin = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* const end = begin + text.size();
    qsizetype width = 2;
    bool ascii = true;
    for (const char16_t* p = begin; p != end; ++p) {
        if (*p >= 0x80) {
            ascii = false;
            break;
        }
        width += asciiWidths[*p];
    }
    if (!ascii) {
        // Other text goes through Qt's UTF-8 encoder, which decides what unpaired surrogates become.
        writeUtf8(out, text.toUtf8());
        return;
    }
    const qsizetype at = out.size();
    out.resize(at + width);
    char* o = out.data() + at;
    *o++ = '"';
    for (const char16_t* p = begin; p != end; ++p) {
        if (asciiWidths[*p] == 1)
            *o++ = char(*p);
        else
            o = putEscape(o, *p);
    }
    *o = '"';
}

template <typename Number>
void writeChars(QByteArray& out, Number value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

void writeDouble(QByteArray& out, double value)
{
    if (!std::isfinite(value))
        throw JsonEncodeError(QStringLiteral("Number %1 is not representable in JSON").arg(value));
    char buffer[64];
    std::to_chars_result result;
    if (value == 0) // also -0, which reads back as the integer 0 anyway
        result = std::to_chars(buffer, buffer + sizeof buffer, 0);
    else if (std::trunc(value) == value && std::fabs(value) < WholeNumberDigitsLimit)
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    else
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

void write(QByteArray& out, const JsonValue& value, JsonKeyOrder order)
{
    switch (value.type()) {
    case JsonValue::Type::Null: out.append("null"); return;
    case JsonValue::Type::Bool: out.append(JsonWriterAccess::data(value).boolean ? "true" : "false"); return;
    case JsonValue::Type::Integer: {
        const auto& data = JsonWriterAccess::data(value);
        if (data.isUnsigned)
            writeChars(out, data.uinteger);
        else
            writeChars(out, data.integer);
        return;
    }
    case JsonValue::Type::Double: writeDouble(out, JsonWriterAccess::data(value).number); return;
    case JsonValue::Type::String: {
        const auto& data = JsonWriterAccess::data(value);
        if (!data.latin1)
            writeString(out, data.string);
        else if (data.asciiOnly)
            writeUtf8(out, *data.latin1);
        else
            writeString(out, QString::fromLatin1(*data.latin1));
        return;
    }
    case JsonValue::Type::Array: {
        out.append('[');
        bool first = true;
        for (const JsonValue& element : value.elements()) {
            if (!first)
                out.append(',');
            first = false;
            write(out, element, order);
        }
        out.append(']');
        return;
    }
    case JsonValue::Type::Object: {
        const auto& members = value.members();
        std::vector<const JsonValue::Member*> ordered;
        ordered.reserve(size_t(members.size()));
        for (const auto& member : members)
            ordered.push_back(&member);
        if (order == JsonKeyOrder::Sorted) {
            // UTF-8 byte order is Unicode code point order, independent of UTF-16 surrogates.
            std::vector<std::pair<QByteArray, const JsonValue::Member*>> keyed;
            keyed.reserve(ordered.size());
            for (const auto* member : ordered)
                keyed.emplace_back(member->first.toUtf8(), member);
            std::sort(keyed.begin(), keyed.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            for (size_t i = 0; i < keyed.size(); ++i)
                ordered[i] = keyed[i].second;
        }
        out.append('{');
        bool first = true;
        for (const auto* member : ordered) {
            if (!first)
                out.append(',');
            first = false;
            writeString(out, member->first);
            out.append(':');
            write(out, member->second, order);
        }
        out.append('}');
        return;
    }
    }
}

} // namespace

QByteArray writeJson(const JsonValue& value, JsonKeyOrder order)
{
    QByteArray out;
    write(out, value, order);
    return out;
}

void appendJson(QByteArray& out, const JsonValue& value, JsonKeyOrder order)
{
    write(out, value, order);
}

} // namespace wick::platform

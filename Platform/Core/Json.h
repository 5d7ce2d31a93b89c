#pragma once

#include "Platform/Core/OperatorError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QExplicitlySharedDataPointer>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

// JSON for the records of the system. Reading is strict: a required key that is missing (or
// null) or a value of the wrong type fails the whole read with one of two operator sentences;
// unknown keys are simply not asked for. Writing is compact and deterministic.
namespace wick::platform {

// Reading failed. The sentence says only whether something was missing or malformed;
// debugText() names the detail for developers and is never shown to the operator.
class JsonDecodeError : public wick::OperatorError {
public:
    enum class Kind { Missing, Corrupt };

    // The most debugText() keeps (a longer detail is cut, with "…" at the cut): the parser's
    // detail quotes the token it refused, which may be a literal of many megabytes.
    static constexpr qsizetype maximumDebugTextCharacters = 1024;

    JsonDecodeError(Kind kind, QString debugText);
    static JsonDecodeError missing(QString debugText) { return {Kind::Missing, std::move(debugText)}; }
    static JsonDecodeError corrupt(QString debugText) { return {Kind::Corrupt, std::move(debugText)}; }

    Kind kind() const noexcept { return m_kind; }
    const QString& debugText() const noexcept { return m_debugText; }

    static QString sentence(Kind kind);

private:
    Kind m_kind;
    QString m_debugText;
};

// Writing failed: a number that JSON cannot carry (infinite or not a number).
class JsonEncodeError : public wick::OperatorError {
public:
    explicit JsonEncodeError(QString debugText);
    const QString& debugText() const noexcept { return m_debugText; }

private:
    QString m_debugText;
};

// One JSON value. Copies share their data until one of them is changed.
class JsonValue {
public:
    enum class Type { Null, Bool, Integer, Double, String, Array, Object };
    using Member = std::pair<QString, JsonValue>;

    JsonValue() noexcept;
    JsonValue(bool value);
    JsonValue(int value);
    JsonValue(unsigned value);
    JsonValue(long value);
    JsonValue(unsigned long value);
    JsonValue(qint64 value);
    JsonValue(quint64 value);
    JsonValue(double value);
    JsonValue(QString value);
    JsonValue(const char* utf8);
    ~JsonValue();
    JsonValue(const JsonValue& other) noexcept;
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other) noexcept;
    JsonValue& operator=(JsonValue&& other) noexcept;

    static JsonValue array(QList<JsonValue> elements = {});
    static JsonValue object();

    // Objects keep their members in insertion order; inserting an existing key replaces its value
    // in place. Both turn a null value into an object or array first.
    JsonValue& insert(const QString& key, JsonValue value);
    void append(JsonValue value);

    Type type() const noexcept;
    bool isNull() const noexcept { return type() == Type::Null; }
    bool isBool() const noexcept { return type() == Type::Bool; }
    bool isInteger() const noexcept { return type() == Type::Integer; }
    bool isDouble() const noexcept { return type() == Type::Double; }
    bool isNumber() const noexcept { return isInteger() || isDouble(); }
    bool isString() const noexcept { return type() == Type::String; }
    bool isArray() const noexcept { return type() == Type::Array; }
    bool isObject() const noexcept { return type() == Type::Object; }

    // Strict reading. Every accessor throws JsonDecodeError: Missing for a null value (or, for
    // at(), a missing key), Corrupt for a value of another type or out of range.
    const JsonValue& at(QStringView key) const;
    const JsonValue* find(QStringView key) const;
    std::optional<JsonValue> optional(QStringView key) const;

    bool toBool() const;
    // Integral numbers only: 3 and 3.0 (and 3e0) are read, 3.5 and values out of range are refused.
    qint64 toInt64() const;
    quint64 toUInt64() const;
    int toInt() const;
    double toDouble() const; // any number
    QString toString() const;
    const QList<JsonValue>& elements() const;
    const QList<Member>& members() const;

    // Structural equality; integers compare by value whatever their sign, an integer never
    // equals a double.
    friend bool operator==(const JsonValue& a, const JsonValue& b);

    struct Data;

private:
    friend struct JsonWriterAccess;
    explicit JsonValue(Data* data) noexcept;
    Data& mutableData(Type expected);
    QExplicitlySharedDataPointer<Data> d;
};

// The deepest nesting of arrays and objects a reader accepts.
inline constexpr int JsonMaximumDepth = 64;

// Parses UTF-8 JSON text (one value, optionally after a byte order mark; surrounding white space
// allowed). Bad syntax, bad UTF-8, non-finite numbers and nesting deeper than maxDepth throw
// JsonDecodeError (Corrupt). Integers keep all 64 bits; duplicate keys keep the last value, at
// the first one's place.
JsonValue parseJson(QByteArrayView utf8, int maxDepth = JsonMaximumDepth);

enum class JsonKeyOrder { FieldOrder, Sorted };

// Compact JSON (no white space). "/" is written "\/"; whole-number doubles without a fraction
// ("1920"), other doubles in the shortest form that reads back to the same value; text as UTF-8.
// Sorted orders keys by their Unicode code points. A non-finite double throws JsonEncodeError.
QByteArray writeJson(const JsonValue& value, JsonKeyOrder order = JsonKeyOrder::FieldOrder);
// The same text appended to OUT: for a frame that puts something before the JSON, without a
// second copy of it.
void appendJson(QByteArray& out, const JsonValue& value, JsonKeyOrder order = JsonKeyOrder::FieldOrder);

} // namespace wick::platform

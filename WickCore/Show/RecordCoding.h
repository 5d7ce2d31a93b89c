#pragma once

#include "Platform/Core/Json.h"
#include "Platform/Core/Uuid.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// Small helpers shared by the JSON coding of the core records. Reading is strict: a wrong type, a
// text outside an enumeration, a malformed UUID or Base64 text fails the whole value with the JSON
// layer's error, and nothing is partly decoded.
namespace wick::coding {

using platform::JsonDecodeError;
using platform::JsonValue;

[[noreturn]] void corrupt(const QString& debugText);

JsonValue uuid(const platform::Uuid& id);
platform::Uuid readUuid(const JsonValue& value);

JsonValue bytes(const QByteArray& data);
QByteArray readBytes(const JsonValue& value);

// The value must be a JSON object (its contents are the caller's business).
const JsonValue& requireObject(const JsonValue& value);

template <typename Record>
JsonValue list(const QList<Record>& records)
{
    QList<JsonValue> elements;
    elements.reserve(records.size());
    for (const Record& record : records)
        elements.append(record.toJson());
    return JsonValue::array(std::move(elements));
}

template <typename Record>
QList<Record> readList(const JsonValue& value)
{
    QList<Record> records;
    const QList<JsonValue>& elements = value.elements();
    records.reserve(elements.size());
    for (const JsonValue& element : elements)
        records.append(Record::fromJson(element));
    return records;
}

// An enumeration coded as the text of its case: `fromText` yields nothing outside its cases.
template <typename Enum, typename FromText>
Enum readEnum(const JsonValue& value, FromText fromText)
{
    const std::optional<Enum> parsed = fromText(value.toString());
    if (!parsed)
        corrupt(QStringLiteral("Cannot initialize from invalid value %1").arg(value.toString()));
    return *parsed;
}

} // namespace wick::coding

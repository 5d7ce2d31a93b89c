/*
 * Codes shared JSON values: a UUID travels as its text and a byte block as Base64 text. Each
 * reader turns a value that does not parse into a Corrupt JsonDecodeError through corrupt, so one
 * bad field fails the whole decode instead of yielding a default value.
 */
#include "WickCore/Show/RecordCoding.h"

#include "Platform/Core/Base64.h"

namespace wick::coding {

void corrupt(const QString& debugText)
{
    throw JsonDecodeError(JsonDecodeError::Kind::Corrupt, debugText);
}

JsonValue uuid(const platform::Uuid& id)
{
    return JsonValue(id.text());
}

platform::Uuid readUuid(const JsonValue& value)
{
    const QString text = value.toString();
    const std::optional<platform::Uuid> parsed = platform::Uuid::parse(text);
    if (!parsed)
        corrupt(QStringLiteral("Attempted to decode UUID from invalid UUID string."));
    return *parsed;
}

JsonValue bytes(const QByteArray& data)
{
    return JsonValue(QString::fromLatin1(platform::Base64::encode(data)));
}

QByteArray readBytes(const JsonValue& value)
{
    const QString text = value.toString();
    std::optional<QByteArray> decoded = platform::Base64::decode(text.toLatin1());
    // toLatin1 maps characters outside Latin-1 to "?", which the strict decoder refuses anyway.
    if (!decoded)
        corrupt(QStringLiteral("Encountered Data is not valid Base64."));
    // Moves the decoded bytes out of the optional rather than copying them.
    return *std::move(decoded);
}

const JsonValue& requireObject(const JsonValue& value)
{
    if (!value.isObject())
        corrupt(QStringLiteral("Expected to decode a dictionary."));
    return value;
}

} // namespace wick::coding

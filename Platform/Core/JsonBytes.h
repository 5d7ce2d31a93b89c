#pragma once

#include "Platform/Core/Json.h"

#include <QByteArray>

// JSON strings that are wanted as bytes: a picture's Base64 on the paired feed is megabytes, and a
// UTF-16 copy of it (and the UTF-8 copy back) would cost more than everything else its packet
// costs. Long ASCII literals read by parseJson are kept this way too.
namespace wick::platform {

// A string given as Latin-1 bytes, kept as they are; toString() gives the same text as
// QString::fromLatin1(text).
JsonValue jsonLatin1String(QByteArray text);

// The string as UTF-8, the same bytes as value.toString().toUtf8(), without the UTF-16 copy when
// the string was made from ASCII bytes. Throws JsonDecodeError as toString() does.
QByteArray jsonStringUtf8(const JsonValue& value);

} // namespace wick::platform

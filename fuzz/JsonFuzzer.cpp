// Feeds arbitrary bytes to the JSON reader. A refusal must be a JsonDecodeError; an accepted value
// must survive writing: the written text reads back, and writing that gives the same text. The
// same bytes are also read inside a short and a long string literal: the reader takes long
// literals by a path of its own, which must accept, refuse and decode exactly as the general one.
// A refusal keeps a bounded detail, however long the literal it quotes. fuzz/Json.options lets the
// inputs grow well past the long-literal length.
#include "Platform/Core/Json.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace wick::platform;

namespace {

// Walks the value through every typed accessor; each may refuse, none may misbehave.
void touch(const JsonValue& value)
{
    auto attempt = [](auto&& read) {
        try {
            read();
        } catch (const JsonDecodeError&) {
        }
    };
    attempt([&] { value.toBool(); });
    attempt([&] { value.toInt(); });
    attempt([&] { value.toInt64(); });
    attempt([&] { value.toUInt64(); });
    attempt([&] { value.toDouble(); });
    attempt([&] { value.toString(); });
    if (value.isArray())
        for (const JsonValue& element : value.elements())
            touch(element);
    if (value.isObject())
        for (const auto& member : value.members()) {
            if (value.find(member.first) == nullptr)
                std::abort();
            attempt([&] { value.at(member.first); });
            touch(member.second);
        }
}

// Long enough for the reader's own path for long literals (4 KiB and more); not a hex digit, so
// that an escape at the input's end does not run on into it.
const QByteArray& padding()
{
    static const QByteArray bytes(5'000, 'p');
    return bytes;
}

void checkDetail(const JsonDecodeError& error)
{
    if (error.debugText().size() > JsonDecodeError::maximumDebugTextCharacters)
        std::abort();
}

std::optional<JsonValue> readArray(const QByteArray& text)
{
    try {
        return parseJson(text);
    } catch (const JsonDecodeError& error) {
        checkDetail(error);
        return std::nullopt;
    }
}

// The bytes between the quotes of ["..."], once as they are and once padded at both ends. The
// padding only lengthens the first and the last literal, so both are accepted or both refused,
// with as many elements; when the bytes hold no quote of their own the array holds one string,
// which is the short one padded.
void compareLongAndShortLiteral(QByteArrayView bytes)
{
    const QByteArray fragment = bytes.toByteArray();
    const std::optional<JsonValue> shortReading = readArray("[\"" + fragment + "\"]");
    const std::optional<JsonValue> longReading = readArray("[\"" + padding() + fragment + padding() + "\"]");
    if (shortReading.has_value() != longReading.has_value())
        std::abort();
    if (!shortReading)
        return;
    if (shortReading->elements().size() != longReading->elements().size())
        std::abort();
    if (shortReading->elements().size() != 1)
        return;
    const QString pad = QString::fromLatin1(padding());
    if (longReading->elements().value(0).toString() != pad + shortReading->elements().value(0).toString() + pad)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    compareLongAndShortLiteral(bytes);
    JsonValue value;
    try {
        value = parseJson(bytes);
    } catch (const JsonDecodeError& error) {
        checkDetail(error);
        return 0;
    }
    touch(value);
    for (const auto order : {JsonKeyOrder::FieldOrder, JsonKeyOrder::Sorted}) {
        const QByteArray written = writeJson(value, order);
        const QByteArray again = writeJson(parseJson(written), order);
        if (again != written)
            std::abort();
    }
    return 0;
}

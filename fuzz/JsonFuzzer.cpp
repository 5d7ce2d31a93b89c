// Feeds arbitrary bytes to the JSON reader. A refusal must be a JsonDecodeError; an accepted value
// must survive writing: the written text reads back, and writing that gives the same text.
#include "Platform/Core/Json.h"

#include <cstdint>
#include <cstdlib>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    JsonValue value;
    try {
        value = parseJson(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const JsonDecodeError&) {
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

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>

namespace wick::platform {

// A 128-bit identifier as a plain value. Its text is always the canonical 36 upper-case characters
// in 8-4-4-4-12 groups, which is also how it is written to JSON.
class Uuid {
public:
    static constexpr qsizetype ByteLength = 16;
    static constexpr qsizetype TextLength = 36;

    // The null identifier (all zero).
    constexpr Uuid() = default;

    // A fresh version 4 identifier from the system's secure random generator.
    static Uuid random();

    // Strict: exactly 36 characters, hexadecimal digits of either case in 8-4-4-4-12 groups
    // joined by "-". Braces, blanks, a "urn:uuid:" prefix or any other form are refused.
    static std::optional<Uuid> parse(QStringView text);

    // The identifier of exactly 16 bytes; any other length gives the null identifier.
    static Uuid fromBytes(QByteArrayView bytes);

    QString text() const;
    QByteArray bytes() const;
    bool isNull() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

    size_t hash(size_t seed = 0) const noexcept;

private:
    std::array<std::uint8_t, ByteLength> m_bytes{};
};

inline size_t qHash(const Uuid& uuid, size_t seed = 0) noexcept
{
    return uuid.hash(seed);
}

} // namespace wick::platform

template <>
struct std::hash<wick::platform::Uuid> {
    size_t operator()(const wick::platform::Uuid& uuid) const noexcept { return uuid.hash(); }
};

#pragma once

#include "Platform/Core/Json.h"

#include <QHash>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <functional>
#include <optional>

namespace wick {

// The identifier rule for Google Slides decks, wherever an identifier enters the system (a typed
// or dropped link, a saved timeline, the snapshot cache): 10 to 200 characters, each an ASCII
// letter, digit, "_" or "-". An identifier that passes is safe inside URL paths and texts.
bool isValidDeckIdentifier(QStringView text);

// The identifier of one Google Slides deck, as written in its editing link. Every value that
// exists satisfies the rule.
class GoogleDeckID {
public:
    // The host of the provider's deck editing links.
    static constexpr const char* linkHost = "docs.google.com";

    // Nothing when the text breaks the rule.
    static std::optional<GoogleDeckID> fromRawValue(QStringView text);

    // Parses an editing, presenting, preview or embedding link typed or dropped by the operator;
    // throws WickError for anything else.
    static GoogleDeckID fromLink(const QString& link);

    const QString& rawValue() const { return m_rawValue; }

    // https://<host>/presentation/d/<id>/present, the deck's presentation player.
    QUrl playerURL() const;
    // https://<host>/presentation/d/<id>/edit, the deck's editing link.
    QUrl editingURL() const;

    // A bare JSON string. Decoding a text that breaks the rule throws WickError
    // "Invalid cached Google deck identifier.".
    platform::JsonValue toJson() const;
    static GoogleDeckID fromJson(const platform::JsonValue& json);

    friend bool operator==(const GoogleDeckID&, const GoogleDeckID&) = default;

private:
    explicit GoogleDeckID(QString rawValue) : m_rawValue(std::move(rawValue)) { }
    QString m_rawValue;
};

inline size_t qHash(const GoogleDeckID& deck, size_t seed = 0) noexcept
{
    return qHash(deck.rawValue(), seed);
}

} // namespace wick

template <>
struct std::hash<wick::GoogleDeckID> {
    size_t operator()(const wick::GoogleDeckID& deck) const noexcept { return qHash(deck); }
};

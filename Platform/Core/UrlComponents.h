#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace wick::platform {

// One item of a URL query: "name=value", or "name" alone (no value).
struct UrlQueryItem {
    QString name;
    std::optional<QString> value;

    friend bool operator==(const UrlQueryItem&, const UrlQueryItem&) = default;
};

// The parts of a URI reference (RFC 3986), percent-decoded. Parsing is strict and repairs nothing:
// a character outside the component's set, a malformed percent escape, escapes that do not decode
// to UTF-8, text outside ASCII or a bad port refuse the whole text. "+" is a literal plus, never a
// blank. Checks on outside input use this, never QUrl, which quietly repairs what it parses.
class UrlComponents {
public:
    // Highest port number accepted.
    static constexpr int MaximumPort = 65535;

    std::optional<QString> scheme;   // as written (not lower-cased)
    std::optional<QString> user;
    std::optional<QString> password;
    std::optional<QString> host;     // present exactly when the text has an authority ("//...");
                                     // an IPv6 literal without its brackets
    std::optional<int> port;         // absent when not written (or written empty, "host:")
    QString path;
    std::optional<QList<UrlQueryItem>> queryItems; // present when the text has "?": "?" alone
                                                   // gives no items, "&" separates items
    std::optional<QString> fragment;

    static std::optional<UrlComponents> parse(QStringView text);

    // The URI text, each component percent-encoded where its syntax requires ("+" in a query
    // is written "%2B"; a host holding ":" that is no IPv6 literal is escaped, not bracketed).
    // Parsing the text gives these components back. Empty when the components cannot form a URI:
    // an authority followed by a relative path, an invalid scheme, a port out of range, or a
    // password without a user.
    QString toString() const;

    // The first query item with exactly this name, if any.
    const UrlQueryItem* firstQueryItem(QStringView name) const;

    friend bool operator==(const UrlComponents&, const UrlComponents&) = default;
};

// Percent-encoding that keeps only the unreserved characters (A-Z a-z 0-9 - . _ ~) and writes
// every other byte of the UTF-8 form as "%" and two upper-case hexadecimal digits: the form for
// query and form bodies built by hand.
QString percentEncodeUnreserved(QStringView text);

// Decodes "%XX" escapes; nullopt for a malformed escape or bytes that are not UTF-8. "+" stays.
std::optional<QString> percentDecode(QStringView text);

} // namespace wick::platform

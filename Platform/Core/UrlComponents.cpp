/*
 * Parses URI references in the manner of RFC 3986 and writes them back. parse cuts the text from
 * its end: the fragment after "#", then the query after "?", then a scheme before a ":" that comes
 * ahead of any "/", then an authority after "//" up to the next "/", leaving the path.
 * decodeComponent checks each piece against its character set and percent-decodes it through
 * percentDecode. toString goes the other way with encodeComponent, and returns an empty string for
 * combinations it refuses, such as a password without a user or a port out of range.
 */
#include "Platform/Core/UrlComponents.h"

#include "Platform/Core/HexDigit.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace wick::platform {

namespace {

// Character classes of RFC 3986, section 2 and 3.
enum Class : unsigned {
    // One bit per class, and classOf gives each character at most one, so a set is an OR of bits
    // and membership is classOf(c) & set.
    Unreserved = 1u << 0, // ALPHA DIGIT - . _ ~
    SubDelim = 1u << 1,   // ! $ & ' ( ) * + , ; =
    Colon = 1u << 2,
    At = 1u << 3,
    Slash = 1u << 4,
    Question = 1u << 5,
};

// Returns 0 for everything else, including "%", "#", "[", "]" and anything outside ASCII, so these
// pass no set test.
unsigned classOf(char16_t c)
{
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.'
        || c == u'_' || c == u'~')
        return Unreserved;
    switch (c) {
    case u'!': case u'$': case u'&': case u'\'': case u'(': case u')':
    case u'*': case u'+': case u',': case u';': case u'=':
        return SubDelim;
    case u':': return Colon;
    case u'@': return At;
    case u'/': return Slash;
    case u'?': return Question;
    default: return 0;
    }
}

// The user name is checked with this set minus Colon because the first ":" ends it. Paths add ":",
// "@" and "/", and queries and fragments add "?" as well.
constexpr unsigned UserInfoSet = Unreserved | SubDelim | Colon;
constexpr unsigned RegNameSet = Unreserved | SubDelim;
constexpr unsigned PathSet = Unreserved | SubDelim | Colon | At | Slash;
constexpr unsigned QuerySet = PathSet | Question;

// Checks that text holds only characters of `allowed` and well-formed escapes, then decodes it.
std::optional<QString> decodeComponent(QStringView text, unsigned allowed)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // "%" has no class, so it would fail the test below; percentDecode refuses it later unless
        // two hex digits follow. Example: "a%2Fb" passes PathSet and decodes to "a/b".
        if (c == u'%')
            continue; // checked by percentDecode
        if (!(classOf(c) & allowed))
            return std::nullopt;
    }
    return percentDecode(text);
}

// Percent-encodes every byte outside `keep`, and also the characters listed in `escapeToo`.
QString encodeComponent(QStringView text, unsigned keep, QLatin1StringView escapeToo = {})
{
    static constexpr char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size());
    // Escapes work on UTF-8 bytes, so "é" becomes two escapes, "%C3%A9", always with upper-case
    // hex digits.
    const QByteArray utf8 = text.toUtf8();
    for (const char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80 && (classOf(b) & keep) && !escapeToo.contains(QLatin1Char(char(b)))) {
            out.append(QLatin1Char(char(b)));
        } else {
            out.append(u'%');
            out.append(QLatin1Char(digits[b >> 4]));
            out.append(QLatin1Char(digits[b & 0x0f]));
        }
    }
    return out;
}

bool isValidScheme(QStringView s)
{
    // A letter, then letters, digits, "+", "-" or ".". An empty scheme is invalid, so parse
    // refuses ":x".
    if (s.isEmpty() || !((s[0] >= u'A' && s[0] <= u'Z') || (s[0] >= u'a' && s[0] <= u'z')))
        return false;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+'
              || u == u'-' || u == u'.'))
            return false;
    }
    return true;
}

bool isIPv4(QStringView s)
{
    const auto parts = s.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const auto part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part[0] == u'0'))
            return false;
        int value = 0;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            return false;
    }
    return true;
}

// RFC 3986 IPv6address (no zone identifier).
bool isIPv6(QStringView s)
{
    // Counts 16-bit groups, with an IPv4 tail counting as two. Without "::" there must be exactly
    // 8. With "::", which stands for at least one group, the two sides may hold at most 7
    // together. Example: "fe80::1" gives head 1 and tail 1, so it passes, and "::" alone gives 0
    // and passes. An IPv4 tail is allowed only at the very end.
    const qsizetype gap = s.indexOf(u"::");
    if (gap >= 0 && s.indexOf(u"::", gap + 1) >= 0)
        return false;
    auto groupsOf = [](QStringView part, bool mayEndInIPv4, int* count) {
        *count = 0;
        if (part.isEmpty())
            return true;
        const auto groups = part.split(u':');
        for (qsizetype i = 0; i < groups.size(); ++i) {
            const auto g = groups[i];
            if (mayEndInIPv4 && i == groups.size() - 1 && g.contains(u'.')) {
                if (!isIPv4(g))
                    return false;
                *count += 2;
                continue;
            }
            if (g.isEmpty() || g.size() > 4)
                return false;
            for (const QChar c : g)
                if (hexDigitValue(c.unicode()) < 0)
                    return false;
            *count += 1;
        }
        return true;
    };
    int head = 0;
    int tail = 0;
    if (gap < 0) {
        return groupsOf(s, true, &head) && head == 8;
    }
    if (!groupsOf(s.first(gap), false, &head) || !groupsOf(s.sliced(gap + 2), true, &tail))
        return false;
    return head + tail <= 7;
}

// RFC 3986 IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool isIPvFuture(QStringView s)
{
    // Shortest form "v1.x": the dot at index 2 or later leaves at least one hex digit before it,
    // and it may not be last.
    if (s.size() < 4 || (s[0] != u'v' && s[0] != u'V'))
        return false;
    const qsizetype dot = s.indexOf(u'.');
    if (dot < 2 || dot == s.size() - 1)
        return false;
    for (qsizetype i = 1; i < dot; ++i)
        if (hexDigitValue(s[i].unicode()) < 0)
            return false;
    for (qsizetype i = dot + 1; i < s.size(); ++i)
        if (!(classOf(s[i].unicode()) & (Unreserved | SubDelim | Colon)))
            return false;
    return true;
}

bool parseAuthority(QStringView authority, UrlComponents& out)
{
    // User info runs to the first "@". A second "@" then fails the host check, since RegNameSet
    // lacks At. The password is everything after the user's first ":", further colons included.
    const qsizetype at = authority.indexOf(u'@');
    if (at >= 0) {
        const QStringView userInfo = authority.first(at);
        authority = authority.sliced(at + 1);
        const qsizetype colon = userInfo.indexOf(u':');
        const auto user = decodeComponent(colon < 0 ? userInfo : userInfo.first(colon), UserInfoSet & ~Colon);
        if (!user)
            return false;
        out.user = *user;
        if (colon >= 0) {
            const auto password = decodeComponent(userInfo.sliced(colon + 1), UserInfoSet);
            if (!password)
                return false;
            out.password = *password;
        }
    }

    QStringView portText;
    bool hasPort = false;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return false;
        // The host is stored without brackets and not percent-decoded. Anything after "]" must
        // start a port.
        const QStringView literal = authority.sliced(1, close - 1);
        if (!isIPv6(literal) && !isIPvFuture(literal))
            return false;
        out.host = literal.toString();
        const QStringView rest = authority.sliced(close + 1);
        if (!rest.isEmpty()) {
            if (rest[0] != u':')
                return false;
            hasPort = true;
            portText = rest.sliced(1);
        }
    } else {
        const qsizetype colon = authority.indexOf(u':');
        const auto host = decodeComponent(colon < 0 ? authority : authority.first(colon), RegNameSet);
        if (!host)
            return false;
        out.host = *host;
        if (colon >= 0) {
            hasPort = true;
            portText = authority.sliced(colon + 1);
        }
    }

    // An empty port ("h:") leaves port unset. The limit is checked after each digit, so a long run
    // of digits cannot overflow.
    if (hasPort && !portText.isEmpty()) {
        int port = 0;
        for (const QChar c : portText) {
            if (c < u'0' || c > u'9')
                return false;
            port = port * 10 + (c.unicode() - u'0');
            if (port > UrlComponents::MaximumPort)
                return false;
        }
        out.port = port;
    }
    return true;
}

} // namespace

std::optional<QString> percentDecode(QStringView text)
{
    // Lone surrogates are refused first. Text without "%" comes back unchanged.
    if (!text.isValidUtf16())
        return std::nullopt;
    if (!text.contains(u'%'))
        return text.toString();
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != u'%') {
            const qsizetype next = text.indexOf(u'%', i);
            const qsizetype end = next < 0 ? text.size() : next;
            bytes.append(text.sliced(i, end - i).toUtf8());
            i = end;
            continue;
        }
        // Fewer than two characters after "%" fail: "ab%4" gives none.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexDigitValue(text[i + 1].unicode());
        const int low = hexDigitValue(text[i + 2].unicode());
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 3;
    }
    // The bytes are decoded as one UTF-8 string, so escapes may form multi-byte characters
    // ("%C3%A9" is "é"). A broken sequence such as a lone "%FF" gives none.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

QString percentEncodeUnreserved(QStringView text)
{
    return encodeComponent(text, Unreserved);
}

std::optional<UrlComponents> UrlComponents::parse(QStringView text)
{
    // RFC 3986 is ASCII only; blanks and control characters are never part of a URI.
    for (const QChar c : text)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return std::nullopt;

    UrlComponents out;
    QStringView rest = text;

    // The fragment is cut first, so a "?" inside it stays in the fragment and is not taken as a
    // query.
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        const auto fragment = decodeComponent(rest.sliced(hash + 1), QuerySet);
        if (!fragment)
            return std::nullopt;
        out.fragment = *fragment;
        rest = rest.first(hash);
    }
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        const QStringView query = rest.sliced(question + 1);
        rest = rest.first(question);
        QList<UrlQueryItem> items;
        // A bare "?" gives an empty list, not none. Each piece splits at its first "=": "a&b=1"
        // gives a with no value and b with "1", and "a=" gives an empty value. "+" is kept as it
        // is.
        if (!query.isEmpty()) {
            for (const QStringView piece : query.split(u'&')) {
                const qsizetype equals = piece.indexOf(u'=');
                const auto name = decodeComponent(equals < 0 ? piece : piece.first(equals), QuerySet);
                if (!name)
                    return std::nullopt;
                UrlQueryItem item{*name, std::nullopt};
                if (equals >= 0) {
                    const auto value = decodeComponent(piece.sliced(equals + 1), QuerySet);
                    if (!value)
                        return std::nullopt;
                    item.value = *value;
                }
                items.append(std::move(item));
            }
        }
        out.queryItems = std::move(items);
    }

    // A scheme is the text before the first ":" when that text is a valid scheme and comes before
    // any "/"; otherwise the reference is relative.
    const qsizetype colon = rest.indexOf(u':');
    const qsizetype slash = rest.indexOf(u'/');
    // "a/b:c" stays a relative path because the slash comes first. "1a:b" has a colon first but an
    // invalid scheme, so parse fails.
    if (colon >= 0 && (slash < 0 || colon < slash)) {
        if (!isValidScheme(rest.first(colon)))
            return std::nullopt; // a relative path's first segment may not contain ":"
        out.scheme = rest.first(colon).toString();
        rest = rest.sliced(colon + 1);
    }

    if (rest.startsWith(u"//")) {
        rest = rest.sliced(2);
        const qsizetype end = rest.indexOf(u'/');
        if (!parseAuthority(end < 0 ? rest : rest.first(end), out))
            return std::nullopt;
        rest = end < 0 ? QStringView() : rest.sliced(end);
    }

    const auto path = decodeComponent(rest, PathSet);
    if (!path)
        return std::nullopt;
    out.path = *path;
    return out;
}

QString UrlComponents::toString() const
{
    QString out;
    if (scheme) {
        if (!isValidScheme(*scheme))
            return {};
        out += *scheme + u':';
    }
    // Any of host, user or port produces an authority, with a missing host written as empty.
    const bool hasAuthority = host.has_value() || user.has_value() || port.has_value();
    if (password && !user)
        return {};
    if (hasAuthority) {
        out += u"//";
        if (user) {
            // The user is written with RegNameSet so that its ":" is escaped and cannot read back
            // as the start of the password.
            out += encodeComponent(*user, RegNameSet);
            if (password)
                out += u':' + encodeComponent(*password, UserInfoSet);
            out += u'@';
        }
        const QString h = host.value_or(QString());
        // Only a host with ":" that reads as IPv6 or IPvFuture is bracketed. Any other ":" is
        // escaped as "%3A" by RegNameSet.
        if (h.contains(u':') && (isIPv6(h) || isIPvFuture(h))) {
            out += u'[' + h + u']';
        } else {
            out += encodeComponent(h, RegNameSet);
        }
        if (port) {
            if (*port < 0 || *port > MaximumPort)
                return {};
            out += u':' + QString::number(*port);
        }
        // After an authority, a path must be empty or start with "/", or it would join the host or
        // port.
        if (!path.isEmpty() && !path.startsWith(u'/'))
            return {};
    }

    QString encodedPath = encodeComponent(path, PathSet);
    // Without an authority a path may not begin "//" (it would read as one): escape the second slash.
    if (!hasAuthority && encodedPath.startsWith(u"//"))
        encodedPath.replace(1, 1, QStringLiteral("%2F"));
    if (!scheme && !hasAuthority) {
        // A relative path whose first segment holds ":" would read as a scheme.
        const qsizetype firstSlash = encodedPath.indexOf(u'/');
        const QString first = encodedPath.left(firstSlash < 0 ? encodedPath.size() : firstSlash);
        // Example: "a:b/c" is written "a%3Ab/c". Colons in later segments are kept.
        if (first.contains(u':'))
            encodedPath = QString(first).replace(QStringLiteral(":"), QStringLiteral("%3A")) + encodedPath.mid(first.size());
    }
    out += encodedPath;

    // No query gives no "?". An empty list gives a lone "?", which parse reads back as an empty
    // list. "+" in a name or value is written "%2B".
    if (queryItems) {
        // "&" and "=" separate items; "+" is escaped so that form decoders do not read a blank.
        const auto encodeItemPart = [](const QString& part) { return encodeComponent(part, QuerySet, "&=+"_L1); };
        out += u'?';
        bool first = true;
        for (const auto& item : *queryItems) {
            if (!first)
                out += u'&';
            first = false;
            out += encodeItemPart(item.name);
            if (item.value)
                out += u'=' + encodeItemPart(*item.value);
        }
    }
    if (fragment)
        out += u'#' + encodeComponent(*fragment, QuerySet);
    return out;
}

// Exact, case-sensitive match on decoded names. The pointer stays valid only while queryItems is
// unchanged.
const UrlQueryItem* UrlComponents::firstQueryItem(QStringView name) const
{
    if (!queryItems)
        return nullptr;
    for (const auto& item : *queryItems)
        if (item.name == name)
            return &item;
    return nullptr;
}

} // namespace wick::platform

/*
 * Turns pasted links, cached JSON and raw text into deck identifiers that all meet one character
 * rule, and builds the provider's present and edit URLs from them. fromLink trims the link and
 * parses it with UrlComponents. It refuses anything but https on the link host, and any link with
 * a port, an empty port or credentials, using the host message. It then requires the path
 * "presentation/d/<id>" with an optional known action, using the path message otherwise.
 * fromRawValue answers nothing on bad text, while fromLink and fromJson throw WickError.
 */
#include "WickCore/Google/GoogleDeckID.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Core/UrlComponents.h"

namespace wick {

namespace {

// Both bounds are inclusive: a 10-character identifier passes and a 9-character one fails.
constexpr qsizetype minIdentifierLength = 10;
constexpr qsizetype maxIdentifierLength = 200;

bool isIdentifierCharacter(char16_t c)
{
    // Any non-ASCII code unit, such as "é", falls outside every range and fails.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_'
        || c == u'-';
}

QString hostMessage()
{
    return QStringLiteral("Use the original https://") + QLatin1String(GoogleDeckID::linkHost)
        + QString::fromUtf8(u8"/presentation/d/\u2026 deck link. Published-only links and other hosts "
                            u8"are not accepted.");
}

QString pathMessage()
{
    return QStringLiteral("This is not an original Google Slides presentation link.");
}

// The authority as written: what follows "//" up to the path, query or fragment.
QStringView authorityOf(QStringView link)
{
    const qsizetype start = link.indexOf(u"//");
    if (start < 0)
        return {};
    QStringView rest = link.mid(start + 2);
    qsizetype end = rest.size();
    // The earliest of the three stops wins, so for "host?a/b" the authority ends at '?'. With none
    // of them, the whole rest is the authority.
    for (QChar stop : {u'/', u'?', u'#'}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    return rest.left(end);
}

QUrl deckURL(const QString& id, QLatin1String action)
{
    // StrictMode makes QUrl refuse invalid characters instead of repairing them. An identifier
    // that passed the rule holds only letters, digits, "_" and "-".
    return QUrl(QStringLiteral("https://") + QLatin1String(GoogleDeckID::linkHost)
                    + QStringLiteral("/presentation/d/") + id + u'/' + action,
                QUrl::StrictMode);
}

} // namespace

bool isValidDeckIdentifier(QStringView text)
{
    // Only ASCII passes, so the count of UTF-16 units is the count of characters and of bytes.
    if (text.size() < minIdentifierLength || text.size() > maxIdentifierLength)
        return false;
    for (QChar c : text) {
        if (!isIdentifierCharacter(c.unicode()))
            return false;
    }
    return true;
}

std::optional<GoogleDeckID> GoogleDeckID::fromRawValue(QStringView text)
{
    if (!isValidDeckIdentifier(text))
        return std::nullopt;
    return GoogleDeckID(text.toString());
}

GoogleDeckID GoogleDeckID::fromLink(const QString& link)
{
    // Leading and trailing whitespace, such as a newline from a paste, is removed before parsing
    // and before authorityOf reads the text.
    const QString trimmed = link.trimmed();
    const std::optional<platform::UrlComponents> url = platform::UrlComponents::parse(trimmed);
    if (!url)
        throw WickError::invalid(hostMessage());
    if (url->scheme != QStringLiteral("https"))
        throw WickError::invalid(hostMessage());
    if (url->host != QLatin1String(linkHost))
        throw WickError::invalid(hostMessage());
    // An empty port ("host:") counts as a port given: the link is refused rather than repaired.
    if (url->port.has_value() || authorityOf(trimmed).endsWith(u':'))
        throw WickError::invalid(hostMessage());
    if (url->user.has_value() || url->password.has_value())
        throw WickError::invalid(hostMessage());

    // SkipEmptyParts lets "/presentation//d/ID/" split into [presentation, d, ID], so doubled and
    // trailing slashes are accepted.
    const QStringList parts = url->path.split(u'/', Qt::SkipEmptyParts);
    if (parts.size() < 3)
        throw WickError::invalid(pathMessage());
    if (parts[0] != u"presentation" || parts[1] != u"d")
        throw WickError::invalid(pathMessage());
    // Published links put "e" where the identifier belongs; they are refused with the path
    // message.
    if (parts[2] == u"e")
        throw WickError::invalid(pathMessage());
    if (!isValidDeckIdentifier(parts[2]))
        throw WickError::invalid(pathMessage());
    // Only the fourth part is checked against the four actions; parts after it are not examined.
    if (parts.size() > 3) {
        const QString& action = parts[3];
        if (action != u"edit" && action != u"present" && action != u"preview" && action != u"embed")
            throw WickError::invalid(pathMessage());
    }
    return GoogleDeckID(parts[2]);
}

QUrl GoogleDeckID::playerURL() const
{
    return deckURL(m_rawValue, QLatin1String("present"));
}

QUrl GoogleDeckID::editingURL() const
{
    return deckURL(m_rawValue, QLatin1String("edit"));
}

platform::JsonValue GoogleDeckID::toJson() const
{
    return platform::JsonValue(m_rawValue);
}

GoogleDeckID GoogleDeckID::fromJson(const platform::JsonValue& json)
{
    // The text is checked again on decoding, so a stored value that breaks the rule never becomes
    // a GoogleDeckID.
    QString text = json.toString();
    if (!isValidDeckIdentifier(text))
        throw WickError::invalid(QStringLiteral("Invalid cached Google deck identifier."));
    return GoogleDeckID(std::move(text));
}

} // namespace wick

/*
 * Carries the package rules the PowerPoint importer and slide translator share. It splits part
 * paths into pieces, derives a part's relationships path, resolves relationship targets against a
 * base part, reads a relationships part into an ordered, Id-keyed map, and parses the format's
 * decimal numbers. PowerPointRelationships keeps a list in document order beside a hash from Id to
 * list position; only insert writes to them, and it updates both, so they stay in step. Every
 * refusal throws a WickError sentence.
 */
#include "WickCore/Import/PowerPointPackage.h"

#include "Platform/Core/OperatorError.h"
#include "WickCore/Import/BoundedXML.h"

#include <QStringList>

#include <charconv>

namespace wick::PowerPointPackage {

namespace {

[[noreturn]] void fail(const char* sentence)
{
    throw WickError::invalid(QString::fromUtf8(sentence));
}

// Empty pieces are skipped, so "/ppt//slides/" gives ["ppt", "slides"] and leading, doubled and
// trailing slashes vanish.
QStringList pieces(QStringView path)
{
    QStringList result;
    for (QStringView piece : path.split(u'/', Qt::SkipEmptyParts))
        result.append(piece.toString());
    return result;
}

} // namespace

// Example: "ppt/presentation.xml" gives ["ppt"], then "_rels" and "presentation.xml.rels", joined
// as "ppt/_rels/presentation.xml.rels"; an empty path gives "_rels/.rels".
QString relationshipsPath(QStringView path)
{
    QStringList parts = pieces(path);
    const QString last = parts.isEmpty() ? QString() : parts.takeLast();
    parts.append(QStringLiteral("_rels"));
    parts.append(last + QStringLiteral(".rels"));
    return parts.join(u'/');
}

QString resolve(QStringView target, QStringView base)
{
    // Any one of these characters refuses the whole target before it is split.
    for (QChar c : target) {
        if (c == u':' || c == u'\\' || c == u'%' || c == u'?' || c == u'#' || c == QChar(0))
            fail("Unsafe relationship target.");
    }
    QStringList list;
    // A target starting with '/' starts from the archive root; any other starts from BASE's
    // folder. Example: "../media/image1.png" from "ppt/slides/slide1.xml" starts at [ppt, slides];
    // ".." drops "slides", giving "ppt/media/image1.png".
    if (!target.startsWith(u'/')) {
        list = pieces(base);
        if (!list.isEmpty())
            list.removeLast();
    }
    for (const QString& piece : pieces(target)) {
        if (piece == u"..") {
            if (list.isEmpty())
                fail("Relationship escapes archive.");
            list.removeLast();
        } else if (piece != u".") {
            list.append(piece);
        }
    }
    return list.join(u'/');
}

PowerPointRelationships relations(const BoundedArchive& archive, const QString& path)
{
    PowerPointRelationships map;
    // Absence is not an error: a part with no relationships simply has none.
    if (!archive.entries().contains(path))
        return map;
    const XMLNode root = BoundedXML::parse(archive.data(path));
    if (root.name != u"Relationships")
        fail("Invalid relationship root.");
    for (const XMLNode& child : root.children) {
        const auto id = child.attributes.constFind(QStringLiteral("Id"));
        const auto target = child.attributes.constFind(QStringLiteral("Target"));
        const auto type = child.attributes.constFind(QStringLiteral("Type"));
        if (child.name != u"Relationship" || id == child.attributes.cend() || target == child.attributes.cend()
            || type == child.attributes.cend())
            fail("Malformed or duplicate relationship.");
        // A missing TargetMode reads as empty, so the relationship is internal.
        const bool external
            = child.attributes.value(QStringLiteral("TargetMode")).toLower() == u"external";
        // insert refuses a repeated Id, so two relationships sharing one Id refuse the deck rather
        // than one silently winning.
        if (!map.insert(*id, PowerPointRelationship{*target, *type, external}))
            fail("Malformed or duplicate relationship.");
    }
    return map;
}

std::optional<double> parseDecimal(QStringView text)
{
    // from_chars takes no leading '+', so one is stripped here; "++1" and "+-1" are refused, while
    // "-" is left for from_chars.
    if (text.startsWith(u'+')) {
        text = text.mid(1);
        if (text.startsWith(u'+') || text.startsWith(u'-'))
            return std::nullopt;
    }
    if (text.isEmpty())
        return std::nullopt;
    // Anything outside ASCII cannot be part of a number; the check also keeps the Latin-1
    // conversion below from turning a stray character into a digit.
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    const QByteArray ascii = text.toLatin1();
    double value = 0;
    const char* end = ascii.constData() + ascii.size();
    const auto [stop, error] = std::from_chars(ascii.constData(), end, value, std::chars_format::general);
    // stop must reach the end, so trailing text such as "12px" or "1 " is refused rather than read
    // as 12 or 1.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace wick::PowerPointPackage

namespace wick {

bool PowerPointRelationships::insert(const QString& id, const PowerPointRelationship& relationship)
{
    if (m_index.contains(id))
        return false;
    // The position is recorded before the append, so it equals the new entry's index.
    m_index.insert(id, m_inOrder.size());
    m_inOrder.append(relationship);
    return true;
}

const PowerPointRelationship* PowerPointRelationships::find(const QString& id) const
{
    const auto found = m_index.constFind(id);
    // The pointer is into m_inOrder and holds only until a later insert, which may move the list's
    // storage.
    return found == m_index.cend() ? nullptr : &m_inOrder.at(*found);
}

PowerPointRelationship PowerPointRelationships::value(const QString& id) const
{
    const PowerPointRelationship* found = find(id);
    // An absent Id gives a default relationship: empty target and type, not external.
    return found ? *found : PowerPointRelationship{};
}

} // namespace wick

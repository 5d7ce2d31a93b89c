#pragma once

#include "WickCore/Import/BoundedArchive.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace wick {

// One entry of a relationships part. Only the ending of a type URI is ever tested, so the
// transitional and strict namespaces of the format read alike.
struct PowerPointRelationship {
    QString target;         // as written: relative or absolute part path, or an outside address
    QString type;
    bool external = false;  // TargetMode "external", in any letter case
    friend bool operator==(const PowerPointRelationship&, const PowerPointRelationship&) = default;
};

// The relationships of one part by Id, iterated in the document order of the relationships part,
// so that "the first relationship of a type" is the same in every run.
class PowerPointRelationships {
public:
    // False, and nothing changes, when ID is already present.
    bool insert(const QString& id, const PowerPointRelationship& relationship);

    // The relationship with ID, or nullptr.
    const PowerPointRelationship* find(const QString& id) const;
    PowerPointRelationship value(const QString& id) const;
    bool contains(const QString& id) const { return m_index.contains(id); }
    qsizetype size() const { return m_inOrder.size(); }
    bool isEmpty() const { return m_inOrder.isEmpty(); }

    QList<PowerPointRelationship>::const_iterator begin() const { return m_inOrder.cbegin(); }
    QList<PowerPointRelationship>::const_iterator end() const { return m_inOrder.cend(); }

private:
    QList<PowerPointRelationship> m_inOrder;
    QHash<QString, qsizetype> m_index;  // Id -> position in m_inOrder
};

// The package-level rules of a PowerPoint deck shared by the importer and the slide translation:
// where a part's relationships live, how a relationship target becomes an archive path, and how
// a relationships part is read. Stateless; failures are WickError sentences.
namespace PowerPointPackage {

// "ppt/slides/slide3.xml" -> "ppt/slides/_rels/slide3.xml.rels". PATH must have a piece.
QString relationshipsPath(QStringView path);

// The archive path that TARGET names from the part at BASE. Refuses targets that could be an
// address, an escape or an encoding ("Unsafe relationship target.") and targets that climb above
// the archive root ("Relationship escapes archive."). Whether the part exists is not checked.
QString resolve(QStringView target, QStringView base);

// The relationships part at PATH; an archive without it gives an empty map.
PowerPointRelationships relations(const BoundedArchive& archive, const QString& path);

// A decimal number as the format writes it: the whole text, an optional sign ("+" or "-"),
// digits with an optional fraction and exponent. No white space. Infinities and NaN parse and
// are left for the callers' finiteness tests.
std::optional<double> parseDecimal(QStringView text);

} // namespace PowerPointPackage

} // namespace wick

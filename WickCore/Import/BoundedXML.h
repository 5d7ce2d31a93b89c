#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <vector>

namespace wick {

// One element of a parsed XML part, keeping only what the PowerPoint walk needs.
struct XMLNode {
    QString name;                        // local name: p:sp arrives as "sp"
    QHash<QString, QString> attributes;  // keys as written, prefix included ("r:id", "r:embed")
    std::vector<XMLNode> children;       // child elements in document order
    QString text;                        // character data directly inside, concatenated; text on
                                         // both sides of a child runs together; CDATA adds nothing

    // Every descendant (never this node) named exactly NAME, in document order: a parent before
    // its descendants, earlier siblings before later ones. The pointers stay valid while this
    // node lives unchanged.
    QList<const XMLNode*> all(QStringView name) const;

    // The first child named NAME, or nullptr.
    const XMLNode* child(QStringView name) const;

private:
    void collect(QStringView name, QList<const XMLNode*>& into) const;
};

// Turns one XML part into an XMLNode tree under fixed limits. Document type and entity
// declarations are refused before parsing, so no entity can expand and nothing is fetched.
// Every call has its own reader and tree; safe on any thread. Throws WickError.
namespace BoundedXML {

inline constexpr qsizetype maxBytes = 4'194'304;
inline constexpr qsizetype maxDepth = 64;      // elements open at once, the document element included
inline constexpr qint64 maxElements = 30'000;

// The document element. The part is decoded as UTF-8 whatever its declaration says.
XMLNode parse(QByteArrayView bytes);

} // namespace BoundedXML

} // namespace wick

#include "WickCore/Import/BoundedXML.h"

#include "Platform/Core/OperatorError.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <optional>

namespace wick {

void XMLNode::collect(QStringView wanted, QList<const XMLNode*>& into) const
{
    for (const XMLNode& node : children) {
        if (node.name == wanted)
            into.append(&node);
        node.collect(wanted, into);
    }
}

QList<const XMLNode*> XMLNode::all(QStringView wanted) const
{
    QList<const XMLNode*> found;
    collect(wanted, found);
    return found;
}

const XMLNode* XMLNode::child(QStringView wanted) const
{
    for (const XMLNode& node : children) {
        if (node.name == wanted)
            return &node;
    }
    return nullptr;
}

namespace BoundedXML {

namespace {

[[noreturn]] void fail(const char* sentence)
{
    throw WickError::invalid(QString::fromUtf8(sentence));
}

} // namespace

XMLNode parse(QByteArrayView bytes)
{
    if (bytes.size() > maxBytes)
        fail("XML part exceeds 4 MiB limit.");

    // Decoded here, strictly, and handed to the reader as text, so an encoding declaration in the
    // part cannot make the reader decode it differently. A byte-order mark is dropped.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.contains(QChar(0)))
        fail("Only UTF-8 XML without DTD/entities is accepted.");
    // Full Unicode upper-casing, so spellings such as "<!entıty" (dotless i) are caught too.
    const QString upper = text.toUpper();
    if (upper.contains(u"<!DOCTYPE") || upper.contains(u"<!ENTITY"))
        fail("Only UTF-8 XML without DTD/entities is accepted.");

    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(true);
    std::vector<XMLNode> open;
    std::optional<XMLNode> root;
    qint64 nodes = 0;
    bool tooComplex = false;

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            ++nodes;
            if (qsizetype(open.size()) > maxDepth - 1 || nodes > maxElements) {
                tooComplex = true;
                break;
            }
            XMLNode node;
            node.name = reader.name().toString();
            const QXmlStreamAttributes attributes = reader.attributes();
            node.attributes.reserve(attributes.size());
            for (const QXmlStreamAttribute& attribute : attributes)
                node.attributes.insert(attribute.qualifiedName().toString(), attribute.value().toString());
            open.push_back(std::move(node));
            break;
        }
        case QXmlStreamReader::Characters:
            // White space is kept; CDATA sections add nothing.
            if (!open.empty() && !reader.isCDATA())
                open.back().text += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            if (!open.empty()) {
                XMLNode done = std::move(open.back());
                open.pop_back();
                if (!open.empty())
                    open.back().children.push_back(std::move(done));
                else if (!root)
                    root = std::move(done);
            }
            break;
        default:
            break;
        }
        if (tooComplex)
            break;
    }

    if (tooComplex)
        fail("XML complexity limit exceeded.");
    // The reader's own error text is not passed on.
    if (reader.hasError() || !root)
        fail("Malformed XML part.");
    return std::move(*root);
}

} // namespace BoundedXML

} // namespace wick

/*
 * Checks BoundedXML::parse, which turns one XML part into an XMLNode tree or throws WickError,
 * first against its size, character, complexity and well-formedness limits and then on the tree it
 * builds. The refusal rows also fix which limit wins when a part breaks several. The tree tests
 * cover local element names, qualified attribute keys, how text pieces are joined, and the
 * document-order all() and direct-child child() lookups.
 */
#include "WickCore/Import/BoundedXML.h"

#include "Platform/Core/OperatorError.h"
#include "WickCore/Import/BoundedArchive.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <functional>

using wick::WickError;
using wick::XMLNode;
namespace BoundedXML = wick::BoundedXML;

namespace {

QString refusal(const QByteArray& bytes)
{
    try {
        BoundedXML::parse(bytes);
        return {};
    } catch (const WickError& error) {
        return error.message();
    }
}

QByteArray padded(qsizetype total)
{
    // Builds an element of exactly TOTAL bytes: 3 for <a>, 4 for </a> and spaces between, e.g. 10
    // gives "<a>   </a>".
    const QByteArray open = "<a>";
    const QByteArray close = "</a>";
    return open + QByteArray(total - open.size() - close.size(), ' ') + close;
}

QByteArray nested(int depth)
{
    // DEPTH nested e elements; nested(64) is 64 levels, counting the outermost.
    return QByteArray("<e>").repeated(depth) + QByteArray("</e>").repeated(depth);
}

QByteArray flat(int elements)
{
    // ELEMENTS counts the root, so flat(30'000) is the root plus 29,999 empty children.
    return "<r>" + QByteArray("<c/>").repeated(elements - 1) + "</r>";
}

QStringList namesOf(const QList<const XMLNode*>& nodes)
{
    // Collects each node's id attribute, or an empty string when it has none, so the order of
    // results can be compared.
    QStringList names;
    for (const XMLNode* node : nodes)
        names.append(node->attributes.value("id"));
    return names;
}

} // namespace

TEST(BoundedXML, RefusesWhatExceedsItsLimitsInOrder)
{
    const QString size = "XML part exceeds 4 MiB limit.";
    const QString text = "Only UTF-8 XML without DTD/entities is accepted.";
    const QString complex = "XML complexity limit exceeded.";
    const QString malformed = "Malformed XML part.";
    struct Row {
        const char* what;
        QByteArray part;
        QString sentence; // empty = parsed
    };
    // The rows fix the order of checks: an oversized part is refused on size even when its bytes
    // are not UTF-8, and a part that is both too deep and malformed reports complexity.
    const QList<Row> rows = {
        {"exactly 4 MiB", padded(4'194'304), {}},
        {"4 MiB + 1", padded(4'194'305), size},
        {"4 MiB + 1 of invalid UTF-8: the size comes first", QByteArray(4'194'305, '\xff'), size},
        {"a document type", "<!DOCTYPE a><a/>", text},
        {"a lower-case document type", "<!doctype a><a/>", text},
        {"an entity marker inside a comment", "<a><!-- <!ENTITY x 'y'> --></a>", text},
        {"an entity marker inside CDATA", "<a><![CDATA[<!Entity]]></a>", text},
        {"an entity marker with a dotless i", "<a>&lt;<!ent\xC4\xB1ty</a>", text},
        {"a NUL", QByteArray("<a>\0</a>", 8), text},
        {"invalid UTF-8", "<a>\xC3</a>", text},
        {"an encoded surrogate", "<a>\xED\xA0\x80</a>", text},
        {"64 nested levels", nested(64), {}},
        {"65 nested levels", nested(65), complex},
        {"30,000 elements", flat(30'000), {}},
        {"30,001 elements", flat(30'001), complex},
        {"the complexity limit before a later syntax error", nested(65) + "<<<", complex},
        {"empty input", "", malformed},
        {"only white space", "  \n", malformed},
        {"only a comment", "<!-- nothing -->", malformed},
        {"an unclosed root", "<a><b/>", malformed},
        {"a second root", "<a/><b/>", malformed},
        {"mismatched tags", "<a><b></a></b>", malformed},
        {"an undeclared entity", "<a>&nbsp;</a>", malformed},
        // Qt's reader refuses an undeclared prefix outright; real decks declare theirs.
        {"an undeclared namespace prefix", "<q:a/>", malformed},
    };
    for (const Row& row : rows)
        EXPECT_EQ(refusal(row.part), row.sentence) << row.what;
}

TEST(BoundedXML, BuildsTheTreeASlideWalkNeeds)
{
    const QByteArray slide =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
        "<p:cSld><p:spTree>"
        "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Title 1\"/></p:nvSpPr>"
        "<p:txBody><a:p><a:r><a:t>Hello &amp; welcome</a:t></a:r><a:r><a:t>  spaced  </a:t></a:r></a:p></p:txBody></p:sp>"
        "<p:pic><p:blipFill><a:blip r:embed=\"rId2\"/></p:blipFill></p:pic>"
        "<p:sp><p:txBody><a:p><a:r><a:t>x<!-- note --><![CDATA[hidden]]><?pi ignored?>&#x263A;</a:t></a:r></a:p></p:txBody></p:sp>"
        "</p:spTree></p:cSld></p:sld>";
    // Through the archive reader, as the PowerPoint import reads its parts.
    ZipBuilder zip;
    zip.entries.append(ZipBuilder::deflated("ppt/slides/slide1.xml", slide));
    const wick::BoundedArchive archive(zip.build().bytes);
    // The part goes through BoundedArchive as a deflated entry, so parse receives the inflated
    // bytes returned by data().
    const XMLNode root = BoundedXML::parse(archive.data("ppt/slides/slide1.xml"));

    // Element names are local names; the p: prefix is dropped.
    EXPECT_EQ(root.name, "sld");
    EXPECT_TRUE(root.attributes.isEmpty()); // namespace declarations are not attributes
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].name, "cSld");

    const auto shapes = root.all(u"sp");
    ASSERT_EQ(shapes.size(), 2);
    const auto texts = root.all(u"t");
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[0]->text, "Hello & welcome");
    EXPECT_EQ(texts[1]->text, "  spaced  ");
    // Text keeps character data and the decoded &#x263A; reference but drops the comment and the
    // processing instruction, and, as this expectation shows, the CDATA content too.
    EXPECT_EQ(texts[2]->text, QString::fromUtf8("x\u263A"));
    EXPECT_EQ(shapes[1]->all(u"t").size(), 1);

    const auto blips = root.all(u"blip");
    ASSERT_EQ(blips.size(), 1);
    // Attributes are keyed by their qualified name, prefix included.
    EXPECT_EQ(blips[0]->attributes.value("r:embed"), "rId2");
    EXPECT_FALSE(blips[0]->attributes.contains("embed"));
    EXPECT_EQ(root.all(u"cNvPr")[0]->attributes.value("name"), "Title 1");
    // all() searches descendants only.
    EXPECT_TRUE(root.all(u"sld").isEmpty()); // never the node itself
}

TEST(BoundedXML, KeepsTextAroundChildrenAndWhiteSpace)
{
    const XMLNode a = BoundedXML::parse("<a>x<b/>y<c>inner</c>\n z </a>");
    // A node's text joins its own text pieces on either side of its children, white space kept;
    // each child's text stays with that child.
    EXPECT_EQ(a.text, "xy\n z ");
    ASSERT_EQ(a.children.size(), 2u);
    EXPECT_EQ(a.children[0].text, "");
    EXPECT_EQ(a.children[1].text, "inner");
    EXPECT_EQ(BoundedXML::parse("<a>   </a>").text, "   ");
}

TEST(BoundedXML, FindsDescendantsInDocumentOrder)
{
    const XMLNode root = BoundedXML::parse(
        "<n id=\"root\"><n id=\"1\"><n id=\"1.1\"><n id=\"1.1.1\"/></n><m><n id=\"1.2\"/></m></n><n id=\"2\"/></n>");
    // Depth-first document order, reaching n elements beneath the non-matching m.
    EXPECT_EQ(namesOf(root.all(u"n")), QStringList({"1", "1.1", "1.1.1", "1.2", "2"}));
    EXPECT_EQ(namesOf(root.children[0].all(u"n")), QStringList({"1.1", "1.1.1", "1.2"}));
    // Name matching is case-sensitive.
    EXPECT_TRUE(root.all(u"N").isEmpty());
    ASSERT_NE(root.child(u"n"), nullptr);
    EXPECT_EQ(root.child(u"n")->attributes.value("id"), "1");
    // child() looks only at direct children; m sits under the first n, not under the root.
    EXPECT_EQ(root.child(u"m"), nullptr);
}

TEST(BoundedXML, ReadsEveryPartAsUtf8WhateverItDeclares)
{
    // In ISO-8859-1 these two bytes would be "Ã©"; the part is read as UTF-8 regardless.
    const XMLNode root = BoundedXML::parse(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a title=\"caf\xC3\xA9\">caf\xC3\xA9</a>");
    // The ISO-8859-1 declaration is ignored, both for text and for attribute values.
    EXPECT_EQ(root.text, QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_EQ(root.attributes.value("title"), QString::fromUtf8("caf\xC3\xA9"));
    // A byte-order mark is dropped before parsing.
    EXPECT_EQ(BoundedXML::parse("\xEF\xBB\xBF<a>b</a>").text, "b");
}

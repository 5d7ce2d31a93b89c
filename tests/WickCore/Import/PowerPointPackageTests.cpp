/*
 * Checks the package helpers used to read PowerPoint archives: deriving a part's relationships
 * path, resolving relationship targets against a base part, reading a relationships part into a
 * map keyed by Id, and strict decimal parsing. The table-driven tests run each row under
 * SCOPED_TRACE so a failure names its input. Refusals are compared by the sentence carried in
 * WickError, so the wording of each refusal is part of what is tested.
 */
#include "WickCore/Import/PowerPointPackage.h"

#include "Platform/Core/OperatorError.h"
#include "support/PowerPointDeckBuilder.h"
#include "support/QtPrinters.h"
#include "support/ZipBuilder.h"
#include "support/Refusal.h"

#include <gtest/gtest.h>

#include <cmath>

using wick::BoundedArchive;
using wick::PowerPointRelationship;
using wick::WickError;
using wick::test::refusal;
namespace Package = wick::PowerPointPackage;

namespace {

// Wraps a one-entry zip holding the given name and deflated content as an archive, so relations()
// can be tested against a real package without building a whole deck.
BoundedArchive archiveWith(const QByteArray& name, const QByteArray& content)
{
    ZipBuilder zip;
    zip.entries.append(ZipBuilder::deflated(name, content));
    return BoundedArchive(zip.build().bytes);
}

} // namespace

TEST(PowerPointPackage, RelationshipsPaths)
{
    EXPECT_EQ(Package::relationshipsPath(u"ppt/presentation.xml"), "ppt/_rels/presentation.xml.rels");
    EXPECT_EQ(Package::relationshipsPath(u"ppt/slides/slide3.xml"), "ppt/slides/_rels/slide3.xml.rels");
    // A leading slash and a doubled slash are dropped before the _rels folder is inserted beside
    // the part.
    EXPECT_EQ(Package::relationshipsPath(u"/ppt//slides/slide3.xml"), "ppt/slides/_rels/slide3.xml.rels");
    // A part at the archive root gets its relationships in the root _rels folder.
    EXPECT_EQ(Package::relationshipsPath(u"top.xml"), "_rels/top.xml.rels");
}

TEST(PowerPointPackage, ResolvesTargets)
{
    struct Row {
        const char16_t* target;
        const char16_t* base;
        // A resolved path and a refusal sentence share this field: the loop stores whichever the
        // call produced, so one comparison covers both outcomes.
        QString expected;  // or the refusal
    };
    // Climbing to the archive root is allowed ("../x.xml" from ppt/ gives "x.xml"), but climbing
    // past it is refused. Percent escapes, schemes, backslashes, queries and fragments are refused
    // as unsafe rather than decoded or stripped.
    const QList<Row> rows{
        {u"slides/slide1.xml", u"ppt/presentation.xml", "ppt/slides/slide1.xml"},
        {u"/ppt/slides/slide1.xml", u"ppt/presentation.xml", "ppt/slides/slide1.xml"},
        {u"../media/image2.png", u"ppt/slides/slide1.xml", "ppt/media/image2.png"},
        {u"./slides//./slide2.xml", u"ppt/presentation.xml", "ppt/slides/slide2.xml"},
        {u"../x.xml", u"ppt/presentation.xml", "x.xml"},
        {u"/../x.xml", u"ppt/presentation.xml", "Relationship escapes archive."},
        {u"../../x.xml", u"ppt/presentation.xml", "Relationship escapes archive."},
        {u"slides/slide%201.xml", u"ppt/presentation.xml", "Unsafe relationship target."},
        {u"https://example.com/a.png", u"ppt/slides/slide1.xml", "Unsafe relationship target."},
        {u"..\\..\\x.xml", u"ppt/slides/slide1.xml", "Unsafe relationship target."},
        {u"slide1.xml?x", u"ppt/presentation.xml", "Unsafe relationship target."},
        {u"slide1.xml#top", u"ppt/presentation.xml", "Unsafe relationship target."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.target).toStdString());
        QString outcome;
        try {
            outcome = Package::resolve(QStringView(row.target), QStringView(row.base));
        } catch (const WickError& error) {
            outcome = error.message();
        }
        EXPECT_EQ(outcome, row.expected);
    }
    // The NUL is added with QChar(0) because a char16_t literal would end at the first NUL and the
    // character would never reach resolve().
    EXPECT_EQ(refusal([] { Package::resolve(QString("a") + QChar(0) + "b", u"ppt/p.xml"); }),
              "Unsafe relationship target.");
}

TEST(PowerPointPackage, ReadsRelationshipsParts)
{
    // Short type names are expanded to the full relationship URI, as rId1's expected value shows.
    // TargetMode "EXTERNAL" counts as external and "Internal" does not, so the mode is matched
    // without regard to case.
    const QByteArray good = PowerPointDeckBuilder::relationshipsXml(
        {{"rId1", "slide", "slides/slide1.xml", {}}, {"rId2", "hyperlink", "https://example.com", "EXTERNAL"},
         {"rId3", "image", "media/a.png", "Internal"}});
    const wick::PowerPointRelationships map = Package::relations(archiveWith("x/_rels/a.xml.rels", good), "x/_rels/a.xml.rels");
    ASSERT_EQ(map.size(), 3);
    EXPECT_EQ(map.value("rId1"),
              (PowerPointRelationship{"slides/slide1.xml",
                                      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide", false}));
    EXPECT_TRUE(map.value("rId2").external);
    EXPECT_FALSE(map.value("rId3").external);
    // When the requested relationships part is absent, an empty map is returned and no refusal is
    // raised.
    EXPECT_TRUE(Package::relations(archiveWith("other.xml", "<a/>"), "x/_rels/a.xml.rels").isEmpty());

    struct Row {
        const char* name;
        QByteArray xml;
        QString sentence;
    };
    // A second Relationship with an Id already seen is refused rather than replacing the first.
    // Any child that lacks Id, Type or Target, or is not a Relationship, gets the same sentence.
    const QList<Row> rows{
        {"wrong root", "<Relations><Relationship Id=\"a\" Type=\"t\" Target=\"x\"/></Relations>", "Invalid relationship root."},
        {"foreign child", "<Relationships><Other Id=\"a\" Type=\"t\" Target=\"x\"/></Relationships>", "Malformed or duplicate relationship."},
        {"no Id", "<Relationships><Relationship Type=\"t\" Target=\"x\"/></Relationships>", "Malformed or duplicate relationship."},
        {"no Type", "<Relationships><Relationship Id=\"a\" Target=\"x\"/></Relationships>", "Malformed or duplicate relationship."},
        {"no Target", "<Relationships><Relationship Id=\"a\" Type=\"t\"/></Relationships>", "Malformed or duplicate relationship."},
        {"repeated Id",
         "<Relationships><Relationship Id=\"a\" Type=\"t\" Target=\"x\"/><Relationship Id=\"a\" Type=\"u\" Target=\"y\"/></Relationships>",
         "Malformed or duplicate relationship."},
        {"not XML", "<Relationships>", "Malformed XML part."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const BoundedArchive archive = archiveWith("_rels/.rels", row.xml);
        EXPECT_EQ(refusal([&] { Package::relations(archive, "_rels/.rels"); }), row.sentence);
    }
}

TEST(PowerPointPackage, ParsesDecimals)
{
    struct Row {
        const char16_t* text;
        std::optional<double> value;
    };
    // One optional sign, a leading dot and an exponent are accepted. Surrounding spaces, doubled
    // signs, hex, a decimal comma, non-ASCII digits and the empty string all give nullopt.
    const QList<Row> rows{
        {u"12192000", 12192000}, {u"+1800", 1800}, {u"-914400", -914400}, {u"1.5e3", 1500}, {u".5", 0.5},
        {u"", std::nullopt},     {u" 1", std::nullopt}, {u"1 ", std::nullopt}, {u"++1", std::nullopt},
        {u"+-1", std::nullopt},  {u"0x10", std::nullopt}, {u"1,5", std::nullopt}, {u"١٢", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.text).toStdString());
        EXPECT_EQ(Package::parseDecimal(QStringView(row.text)), row.value);
    }
    // "inf" and "nan" parse to values rather than nullopt; value_or(0) makes a nullopt result fail
    // both checks.
    EXPECT_TRUE(std::isinf(Package::parseDecimal(u"inf").value_or(0)));
    EXPECT_TRUE(std::isnan(Package::parseDecimal(u"nan").value_or(0)));
}

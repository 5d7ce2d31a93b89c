/*
 * Keeps the package as a map from part name to bytes, which the constructor seeds with a minimal
 * deck and later calls change by name. Relationships for each slide are also kept as a list, so
 * that each change rebuilds that slide's relationships part in full. build() then zips every part
 * in the map's key order. The static helpers only return XML text; callers compose them into
 * slide(), part() or the constructor's parts.
 */
#include "support/PowerPointDeckBuilder.h"

#include "support/ZipBuilder.h"

namespace {

// Put on the root element of every slide, master, layout, notes and presentation part built here,
// so the a, r and p prefixes in the templates resolve.
const QString presentationNamespaces = QStringLiteral(
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\" "
    "xmlns:asvg=\"http://schemas.microsoft.com/office/drawing/2016/SVG/main\"");

// Joined with a short relationship type such as "slide" to make the full type URI in
// relationshipsXml().
const QString officeRelationships
    = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");

QString slidePath(int n)
{
    return QStringLiteral("ppt/slides/slide%1.xml").arg(n);
}

QString slideRelationshipsPath(int n)
{
    return QStringLiteral("ppt/slides/_rels/slide%1.xml.rels").arg(n);
}

// toHtmlEscaped() turns <, >, & and " into entities, which covers both attribute values and
// element text.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace

// Seeds the parts that exist for every deck; withInheritance(), slide() and part() only add to or
// replace these.
PowerPointDeckBuilder::PowerPointDeckBuilder(int slides, double cx, double cy) : m_slides(slides)
{
    m_parts.insert(QStringLiteral("[Content_Types].xml"),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                   "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                   "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                   "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                   "<Default Extension=\"png\" ContentType=\"image/png\"/></Types>");
    m_parts.insert(QStringLiteral("_rels/.rels"),
                   relationshipsXml({{QStringLiteral("rId1"), QStringLiteral("officeDocument"),
                                      QStringLiteral("ppt/presentation.xml"), {}}}));
    QString ids;
    QList<Relationship> presentationRelationships;
    // Slide ids start at 256, the lowest PresentationML allows, and relationship ids start at
    // rId2: slide 1 gets id 256 and rId2, slide 3 gets id 258 and rId4.
    for (int n = 1; n <= slides; ++n) {
        ids += QStringLiteral("<p:sldId id=\"%1\" r:id=\"rId%2\"/>").arg(255 + n).arg(n + 1);
        presentationRelationships.append({QStringLiteral("rId%1").arg(n + 1), QStringLiteral("slide"),
                                          QStringLiteral("slides/slide%1.xml").arg(n), {}});
        m_parts.insert(slidePath(n), slideXml({}).toUtf8());
    }
    // The 'f', 0 format writes the EMU size without decimals, so 12192000.0 becomes "12192000".
    m_parts.insert(QStringLiteral("ppt/presentation.xml"),
                   presentationXml(ids, QStringLiteral("<p:sldSz cx=\"%1\" cy=\"%2\"/>")
                                            .arg(cx, 0, 'f', 0)
                                            .arg(cy, 0, 'f', 0)));
    m_parts.insert(QStringLiteral("ppt/_rels/presentation.xml.rels"), relationshipsXml(presentationRelationships));
}

// The targets are relative to each part's own folder, hence "../". Only slides 1 to m_slides get
// the layout link.
PowerPointDeckBuilder& PowerPointDeckBuilder::withInheritance()
{
    part(QStringLiteral("ppt/slideMasters/slideMaster1.xml"),
         ("<p:sldMaster " + presentationNamespaces + "><p:cSld><p:spTree/></p:cSld></p:sldMaster>").toUtf8());
    part(QStringLiteral("ppt/slideMasters/_rels/slideMaster1.xml.rels"),
         relationshipsXml({{QStringLiteral("rId1"), QStringLiteral("slideLayout"),
                            QStringLiteral("../slideLayouts/slideLayout1.xml"), {}},
                           {QStringLiteral("rId2"), QStringLiteral("theme"), QStringLiteral("../theme/theme1.xml"), {}}}));
    part(QStringLiteral("ppt/slideLayouts/slideLayout1.xml"),
         ("<p:sldLayout " + presentationNamespaces + "><p:cSld><p:spTree/></p:cSld></p:sldLayout>").toUtf8());
    part(QStringLiteral("ppt/slideLayouts/_rels/slideLayout1.xml.rels"),
         relationshipsXml({{QStringLiteral("rId1"), QStringLiteral("slideMaster"),
                            QStringLiteral("../slideMasters/slideMaster1.xml"), {}}}));
    part(QStringLiteral("ppt/theme/theme1.xml"),
         "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office\"/>");
    // Goes through slideRelationships() so the link is added to whatever that slide already has,
    // not written over it.
    for (int n = 1; n <= m_slides; ++n)
        slideRelationships(n, {{QStringLiteral("rIdLayout"), QStringLiteral("slideLayout"),
                                QStringLiteral("../slideLayouts/slideLayout1.xml"), {}}});
    return *this;
}

PowerPointDeckBuilder& PowerPointDeckBuilder::slide(int n, const QString& shapes, const QString& extra,
                                                    const QString& background)
{
    return part(slidePath(n), slideXml(shapes, extra, background).toUtf8());
}

// The stored list outlives any part() or remove() on the relationships part. The next call here
// writes the part again from the whole list, replacing content set by hand.
PowerPointDeckBuilder& PowerPointDeckBuilder::slideRelationships(int n, const QList<Relationship>& relationships)
{
    m_slideRelationships[n].append(relationships);
    return part(slideRelationshipsPath(n), relationshipsXml(m_slideRelationships[n]));
}

// Only the slide points to its notes; the notes part gets no relationships part of its own.
PowerPointDeckBuilder& PowerPointDeckBuilder::notes(int n, const QString& body)
{
    const QString path = QStringLiteral("ppt/notesSlides/notesSlide%1.xml").arg(n);
    part(path, ("<p:notes " + presentationNamespaces + "><p:cSld><p:spTree>" + body
                + "</p:spTree></p:cSld></p:notes>")
                   .toUtf8());
    return slideRelationships(n, {{QStringLiteral("rIdNotes"), QStringLiteral("notesSlide"),
                                   QStringLiteral("../notesSlides/notesSlide%1.xml").arg(n), {}}});
}

PowerPointDeckBuilder& PowerPointDeckBuilder::part(const QString& name, const QByteArray& content)
{
    m_parts.insert(name, content);
    return *this;
}

// Relationships that target the removed part stay in place, including those kept for slides.
PowerPointDeckBuilder& PowerPointDeckBuilder::remove(const QString& name)
{
    m_parts.remove(name);
    return *this;
}

// QMap orders names by UTF-16 code unit, so "[Content_Types].xml" ('[' is 0x5B) comes before
// "_rels/.rels" and every lowercase name.
QByteArray PowerPointDeckBuilder::build() const
{
    ZipBuilder zip;
    // A name ending in '/' is a folder entry and is stored; every other part is deflated.
    for (auto it = m_parts.cbegin(); it != m_parts.cend(); ++it)
        zip.entries.append(it.key().endsWith(u'/') ? ZipBuilder::stored(it.key().toUtf8(), it.value())
                                                    : ZipBuilder::deflated(it.key().toUtf8(), it.value()));
    return zip.build().bytes;
}

QByteArray PowerPointDeckBuilder::presentationXml(const QString& slideIds, const QString& slideSize)
{
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><p:presentation " + presentationNamespaces
            + "><p:sldIdLst>" + slideIds + "</p:sldIdLst>" + slideSize
            + "<p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>")
        .toUtf8();
}

// Each Relationship becomes one element. An empty list gives an empty <Relationships> root, which
// is still well-formed.
QByteArray PowerPointDeckBuilder::relationshipsXml(const QList<Relationship>& relationships)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">");
    for (const Relationship& relationship : relationships) {
        const QString type
            = relationship.type.contains(u"://") ? relationship.type : officeRelationships + relationship.type;
        xml += QStringLiteral("<Relationship Id=\"%1\" Type=\"%2\" Target=\"%3\"")
                   .arg(escaped(relationship.id), escaped(type), escaped(relationship.target));
        if (!relationship.mode.isEmpty())
            xml += QStringLiteral(" TargetMode=\"%1\"").arg(escaped(relationship.mode));
        xml += QStringLiteral("/>");
    }
    return (xml + QStringLiteral("</Relationships>")).toUtf8();
}

// Coordinates are rounded to whole EMU. The defaults give an offset of 914400 x 457200 and an
// extent of 3657600 x 914400, that is 1 x 0.5 inch and 4 x 1 inch.
QString PowerPointDeckBuilder::standardGeometry(double x, double y, double cx, double cy, const QString& attributes)
{
    // %5 comes first in the text but is filled by the fifth arg(), because each single arg() call
    // replaces the lowest-numbered placeholder left. Attributes "rot=\"60000\"" give <a:xfrm
    // rot="60000">.
    return QStringLiteral("<a:xfrm%5><a:off x=\"%1\" y=\"%2\"/><a:ext cx=\"%3\" cy=\"%4\"/></a:xfrm>")
        .arg(x, 0, 'f', 0)
        .arg(y, 0, 'f', 0)
        .arg(cx, 0, 'f', 0)
        .arg(cy, 0, 'f', 0)
        .arg(attributes.isEmpty() ? QString() : u' ' + attributes);
}

// The three-argument arg() substitutes in one pass, so a '%' inside the paragraphs is not taken as
// a placeholder. Shape properties go after the preset geometry inside <p:spPr>.
QString PowerPointDeckBuilder::textShape(const QString& paragraphs, const QString& geometry,
                                         const QString& shapeProperties)
{
    return QStringLiteral("<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"TextBox 1\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/>"
                          "</p:nvSpPr><p:spPr>%1<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>%2</p:spPr>"
                          "<p:txBody><a:bodyPr wrap=\"square\"/><a:lstStyle/>%3</p:txBody></p:sp>")
        .arg(geometry.isEmpty() ? standardGeometry() : geometry, shapeProperties, paragraphs);
}

// The extra blip-fill XML lands between <a:blip> and <a:stretch>. Geometry falls back to
// standardGeometry() when empty.
QString PowerPointDeckBuilder::pictureShape(const QString& embed, const QString& geometry,
                                            const QString& blipFillExtra)
{
    return QStringLiteral("<p:pic><p:nvPicPr><p:cNvPr id=\"3\" name=\"Picture 2\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>"
                          "<p:blipFill><a:blip r:embed=\"%1\"/>%3<a:stretch><a:fillRect/></a:stretch></p:blipFill>"
                          "<p:spPr>%2<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>")
        .arg(embed, geometry.isEmpty() ? standardGeometry() : geometry, blipFillExtra);
}

// Only the text is escaped; PROPERTIES must already be a written <a:rPr> element or be empty.
QString PowerPointDeckBuilder::run(const QString& text, const QString& properties)
{
    return QStringLiteral("<a:r>%1<a:t>%2</a:t></a:r>").arg(properties, escaped(text));
}

// The background precedes <p:spTree> within <p:cSld>, and EXTRA follows </p:cSld>. The group
// header with id 1 is always present, so an empty SHAPES still gives a valid empty shape tree, as
// the constructor uses.
QString PowerPointDeckBuilder::slideXml(const QString& shapes, const QString& extra, const QString& background)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><p:sld ") + presentationNamespaces
        + QStringLiteral("><p:cSld>") + background
        + QStringLiteral("<p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
                         "<p:grpSpPr/>")
        + shapes + QStringLiteral("</p:spTree></p:cSld>") + extra + QStringLiteral("</p:sld>");
}

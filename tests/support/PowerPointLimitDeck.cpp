#include "support/PowerPointLimitDeck.h"

#include "WickCore/Import/BoundedArchive.h"
#include "WickCore/Import/BoundedXML.h"
#include "WickCore/Import/PowerPointImporter.h"
#include "WickCore/Import/PowerPointSlideTranslator.h"
#include "WickCore/Import/Rasterizer.h"
#include "support/PowerPointDeckBuilder.h"
#include "support/ZipBuilder.h"

#include <QStringList>
#include <QXmlStreamReader>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace {

using Deck = PowerPointDeckBuilder;
using wick::BoundedArchive;

constexpr int pictureCount = 7;
constexpr int pictureWidth = wick::Rasterizer::maxImageSide;
constexpr int pictureHeight = int(wick::Rasterizer::maxImagePixels / wick::Rasterizer::maxImageSide);  // 3906
constexpr double slideCx = Deck::wideCx;
// The tallest canvas on which 50 slides stay within the pixel budget.
const double slideCy = std::floor(wick::PowerPointImporter::pixelBudget / wick::PowerPointImporter::maxSlides
                                  / wick::PowerPointSlideTranslator::canvasWidth * slideCx
                                  / wick::PowerPointSlideTranslator::canvasWidth);

// A fixed sequence, so that every build gives the same deck.
class Noise {
public:
    explicit Noise(quint64 seed) : m_state(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
    quint32 next()
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(m_state >> 33);
    }

private:
    quint64 m_state;
};

void putBigEndian(QByteArray& out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

void chunk(QByteArray& png, const char* type, const QByteArray& data)
{
    putBigEndian(png, quint32(data.size()));
    const qsizetype start = png.size();
    png.append(type, 4);
    png.append(data);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.constData() + start), uInt(png.size() - start));
    putBigEndian(png, quint32(crc));
}

// An 8-bit grey PNG of noise in 16 levels, its pixel rows stored without compression and padded
// to just under the byte limit; the archive's deflate about halves it.
QByteArray noisePicture(quint64 seed)
{
    Noise noise(seed);
    QByteArray rows;
    rows.reserve(qsizetype(pictureHeight) * (pictureWidth + 1));
    for (int y = 0; y < pictureHeight; ++y) {
        rows.append('\0');  // no row filter
        for (int x = 0; x < pictureWidth; x += 8) {
            const quint32 bits = noise.next();
            for (int k = 0; k < 8; ++k)
                rows.append(char(((bits >> (4 * k)) & 0x0F) * 17));
        }
    }
    uLongf streamSize = compressBound(uLong(rows.size()));
    QByteArray stream(qsizetype(streamSize), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(stream.data()), &streamSize, reinterpret_cast<const Bytef*>(rows.constData()),
                  uLong(rows.size()), 0)
        != Z_OK)
        throw std::runtime_error("zlib failed");
    stream.truncate(qsizetype(streamSize));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    putBigEndian(header, pictureWidth);
    putBigEndian(header, pictureHeight);
    header.append("\x08\x00\x00\x00\x00", 5);  // 8 bits, grey, deflate, adaptive filters, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", stream);
    // A private ancillary chunk, which readers skip, brings the file up to the byte limit.
    const qsizetype padding = wick::Rasterizer::maxImageBytes - png.size() - 2 * 12 - 64;
    if (padding > 0)
        chunk(png, "wkPd", QByteArray(padding, '\0'));
    chunk(png, "IEND", {});
    return png;
}

// A deflated entry made quickly: the pictures' noise gains nothing from searching for matches, so
// they are Huffman-coded only.
ZipBuilder::Entry deflated(const QString& name, const QByteArray& data, int strategy)
{
    return ZipBuilder::deflated(name.toUtf8(), data, Z_DEFAULT_COMPRESSION, strategy);
}

struct XmlShape {
    qint64 elements = 0;
    int depth = 0;
};

XmlShape measure(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    XmlShape shape;
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++shape.elements;
            shape.depth = std::max(shape.depth, ++depth);
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    if (reader.hasError())
        throw std::runtime_error("limit deck: malformed XML");
    return shape;
}

// Words from a small vocabulary: ordinary text for deflate, a few bits a word.
QString words(Noise& noise, qsizetype length)
{
    static const QStringList vocabulary = QStringLiteral(
        "the show runs on cue and every slide holds its place while the operator keeps the stage lit "
        "through a long evening of talks music pictures and quiet moments between the acts")
                                              .split(u' ');
    QString text;
    text.reserve(length + 16);
    while (text.size() < length) {
        text += vocabulary.at(qsizetype(noise.next() % quint32(vocabulary.size())));
        text += u' ';
    }
    text.truncate(length);
    return text;
}

// Paragraphs of one run each; the shape's first run sets its size.
QString bulkShape(Noise& noise, int paragraphs, qsizetype paragraphLength, bool drawn)
{
    QString body;
    for (int n = 0; n < paragraphs; ++n)
        body += QStringLiteral("<a:p>") + Deck::run(words(noise, paragraphLength), QStringLiteral("<a:rPr lang=\"en-US\" sz=\"1800\"/>"))
            + QStringLiteral("</a:p>");
    // With an empty extent the shape is reported and skipped, so most of the text costs the walk
    // over the part but not the drawing.
    return Deck::textShape(body, drawn ? QString() : Deck::standardGeometry(0, 0, 0, 0));
}

// A chain of nested elements, DEPTH deep below the element that holds it.
QString chain(int depth)
{
    QString open;
    QString close;
    for (int n = 0; n < depth; ++n) {
        open += QStringLiteral("<p:ext uri=\"x\">");
        close.prepend(QStringLiteral("</p:ext>"));
    }
    return QStringLiteral("<p:extLst>") + open + close + QStringLiteral("</p:extLst>");
}

// Fills a part to within a few bytes of the XML size limit and exactly to its element limit,
// around the fixed content. Returns the XML.
QByteArray filled(const std::function<QByteArray(const QString& bulk, const QString& padding)>& compose, quint64 seed)
{
    constexpr int paragraphsPerShape = 100;
    constexpr qint64 elementsPerShape = 14 + 4 * paragraphsPerShape;
    const qint64 fixed = measure(compose({}, {})).elements;
    const qint64 room = wick::BoundedXML::maxElements - fixed;
    const qint64 shapes = room / elementsPerShape;
    const qint64 padding = room - shapes * elementsPerShape;  // single empty elements
    QString paddingXml;
    for (qint64 n = 0; n < padding; ++n)
        paddingXml += QStringLiteral("<p:custDataLst/>");

    const auto build = [&](qsizetype paragraphLength) {
        Noise noise(seed);
        QString bulk;
        for (qint64 n = 0; n < shapes; ++n)
            bulk += bulkShape(noise, paragraphsPerShape, paragraphLength, n == 0);
        return compose(bulk, paddingXml);
    };
    const qsizetype skeleton = build(0).size();
    const qsizetype paragraphLength
        = (wick::BoundedXML::maxBytes - 64 - skeleton) / qsizetype(shapes * paragraphsPerShape);
    return build(paragraphLength);
}

} // namespace

PowerPointLimitDeck PowerPointLimitDeck::build()
{
    PowerPointLimitDeck result;
    result.slides = wick::PowerPointImporter::maxSlides;
    result.canvasHeight = slideCy * wick::PowerPointSlideTranslator::canvasWidth / slideCx;
    result.pictures = pictureCount;
    result.pictureSize = QSize(pictureWidth, pictureHeight);

    Deck deck(result.slides, slideCx, slideCy);
    deck.withInheritance();

    QList<ZipBuilder::Entry> large;  // deflated as they are made, to keep one copy of each
    qint64 largeExpanded = 0;
    for (int n = 1; n <= pictureCount; ++n) {
        QByteArray picture = noisePicture(quint64(n));
        result.pictureBytes = std::max(result.pictureBytes, qint64(picture.size()));
        large.append(deflated(QStringLiteral("ppt/media/picture%1.png").arg(n), picture, Z_HUFFMAN_ONLY));
        largeExpanded += picture.size();
    }

    const QString largestText = Deck::textShape(
        QStringLiteral("<a:p>")
        + Deck::run(QStringLiteral("Largest text"), QStringLiteral("<a:rPr lang=\"en-US\" sz=\"40000\"/>"))
        + QStringLiteral("</a:p>"));
    const auto pictureShape = [](int picture, int n) {
        return Deck::pictureShape(QStringLiteral("rIdPicture%1").arg(picture),
                                  Deck::standardGeometry(100'000.0 * n, 100'000.0 * n, 2'000'000, 1'000'000));
    };

    // Every slide's notes: the one notes part, at the XML limits.
    const QByteArray notes = filled(
        [](const QString& bulk, const QString& padding) {
            return QByteArray("<p:notes xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                              "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
                              "<p:cSld><p:spTree>")
                + bulk.toUtf8() + padding.toUtf8() + QByteArray("</p:spTree></p:cSld></p:notes>");
        },
        1000);
    large.append(deflated(QStringLiteral("ppt/notesSlides/notesSlide1.xml"), notes, Z_DEFAULT_STRATEGY));
    largeExpanded += notes.size();

    // As many slide parts at the XML limits as the expanded total leaves room for, with room kept
    // for the small parts and the archive filler.
    constexpr qint64 smallPartsRoom = 4'000'000;
    const qint64 largeSlides = std::min<qint64>(
        result.slides, (BoundedArchive::maxExpandedTotal - largeExpanded - smallPartsRoom) / wick::BoundedXML::maxBytes);
    result.largeSlideParts = int(largeSlides);

    for (int n = 1; n <= result.slides; ++n) {
        QList<Deck::Relationship> relationships;
        QString pictures;
        if (n == 1) {
            for (int round = 0; round < 2; ++round) {
                for (int picture = 1; picture <= pictureCount; ++picture)
                    pictures += pictureShape(picture, round * pictureCount + picture);
            }
            result.pictureLayers += 2 * pictureCount;
        } else {
            pictures = pictureShape((n - 1) % pictureCount + 1, 1);
            result.pictureLayers += 1;
        }
        for (int picture = 1; picture <= pictureCount; ++picture)
            relationships.append({QStringLiteral("rIdPicture%1").arg(picture), QStringLiteral("image"),
                                  QStringLiteral("../media/picture%1.png").arg(picture), {}});
        relationships.append({QStringLiteral("rIdNotes"), QStringLiteral("notesSlide"),
                              QStringLiteral("../notesSlides/notesSlide1.xml"), {}});
        deck.slideRelationships(n, relationships);

        if (n <= largeSlides) {
            const QByteArray xml = filled(
                [&](const QString& bulk, const QString& padding) {
                    // The chain sits below the slide element and its extension list: 64 open at once.
                    return Deck::slideXml(largestText + pictures + bulk + padding,
                                          chain(wick::BoundedXML::maxDepth - 2))
                        .toUtf8();
                },
                quint64(n));
            const XmlShape shape = measure(xml);
            result.xmlElements = shape.elements;
            result.xmlDepth = shape.depth;
            result.largestXmlBytes = std::max(result.largestXmlBytes, xml.size());
            large.append(deflated(QStringLiteral("ppt/slides/slide%1.xml").arg(n), xml, Z_DEFAULT_STRATEGY));
            largeExpanded += xml.size();
            deck.remove(QStringLiteral("ppt/slides/slide%1.xml").arg(n));
        } else {
            deck.slide(n, largestText + pictures);
        }
    }

    // Small parts up to the entry limit, leaving one for the filler.
    const qsizetype fillers = BoundedArchive::maxEntries - (deck.parts().size() + large.size()) - 1;
    for (qsizetype n = 0; n < fillers; ++n)
        deck.part(QStringLiteral("docProps/custom/item%1.xml").arg(n), "<item/>");

    ZipBuilder zip;
    for (auto it = deck.parts().cbegin(); it != deck.parts().cend(); ++it)
        zip.entries.append(ZipBuilder::deflated(it.key().toUtf8(), it.value()));
    zip.entries.append(large);
    large.clear();

    // One incompressible part brings the archive and the expanded total up to their limits, as
    // far as the nearer of the two allows.
    qint64 archive = 22;
    qint64 expanded = 0;
    for (const ZipBuilder::Entry& entry : std::as_const(zip.entries)) {
        archive += 30 + 46 + 2 * entry.name.size() + entry.payload.size();
        expanded += entry.size;
    }
    const QByteArray fillerName = "docProps/filler.dat";
    const qint64 margin = 4'096;
    const qint64 filler = std::min({BoundedArchive::maxArchive - archive - 30 - 46 - 2 * fillerName.size() - margin,
                                    BoundedArchive::maxExpandedTotal - expanded - margin, BoundedArchive::maxEntry});
    Noise noise(99);
    QByteArray randomBytes(qsizetype(std::max<qint64>(filler, 1)), Qt::Uninitialized);
    for (qsizetype i = 0; i < randomBytes.size(); ++i)
        randomBytes[i] = char(noise.next() >> 7);
    zip.entries.append(ZipBuilder::stored(fillerName, randomBytes));

    result.entries = zip.entries.size();
    result.expandedTotal = 0;
    for (const ZipBuilder::Entry& entry : std::as_const(zip.entries)) {
        result.expandedTotal += entry.size;
        result.largestEntry = std::max(result.largestEntry, qint64(entry.size));
    }
    result.bytes = zip.build().bytes;
    return result;
}

/*
 * Translates one slide's XML into drawing layers and compatibility issues for the rasterizer.
 * translate builds a SlideTranslation whose run first raises issues for unsupported elements and
 * linked media, then sets the background. It then walks the direct children of the first spTree,
 * turning each sp into a text layer and each pic into an image layer placed on the canvas. Issues
 * and layers gather in one Translation that run moves out, and picture bytes are read from the
 * archive once per path per slide. Most problems raise an issue and skip or approximate the shape;
 * an invalid font size throws and ends the import, as does an unsafe picture target through
 * resolve.
 */
#include "WickCore/Import/PowerPointSlideTranslator.h"

#include "Platform/Imaging/FontCatalog.h"
#include "Platform/Core/OperatorError.h"

#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <array>
#include <cmath>

namespace wick::PowerPointSlideTranslator {

namespace {

// One row of the table below: an element name and the phrase that opens its issue message.
struct Unsupported {
    const char16_t* element;
    const char* phrase;
};

// In the order their issues are raised.
constexpr std::array<Unsupported, 12> unsupportedElements{{
    {u"timing", "Animation timeline"},
    {u"transition", "Slide transitions"},
    {u"videoFile", "Embedded video"},
    {u"audioFile", "Embedded audio"},
    {u"media", "Embedded media"},
    {u"graphicFrame", "Charts, tables or diagrams"},
    {u"grpSp", "Grouped shapes"},
    {u"cxnSp", "Connectors"},
    {u"AlternateContent", "Alternate application content"},
    {u"gradFill", "Gradient fill"},
    {u"effectLst", "Shape effects"},
    {u"blipFill", "Image fill"},
}};

// White is used when the slide has no bg, when bg has no srgbClr, and when srgbClr has no val.
const QString defaultBackground = QStringLiteral("FFFFFF");
const QString defaultTypeface = QStringLiteral("Helvetica");
const QString defaultTextColor = QStringLiteral("000000");
// In hundredths of a point, as sz is written: 24 points, used when no run gives a size.
const QString defaultRunSize = QStringLiteral("2400");

const XMLNode* first(const XMLNode& node, QStringView name)
{
    const QList<const XMLNode*> found = node.all(name);
    return found.isEmpty() ? nullptr : found.first();
}

bool has(const XMLNode& node, QStringView name)
{
    return first(node, name) != nullptr;
}

// Distinct values in document order, so that a choice among several is always the first.
void addDistinct(QStringList& values, const QString& value)
{
    if (!values.contains(value))
        values.append(value);
}

class SlideTranslation {
public:
    // The references must outlive the object; translate builds and runs it within one expression,
    // so they do.
    SlideTranslation(const PowerPointRelationships& relationships, const QString& slidePath, int number,
                     const BoundedArchive& archive, const Deck& deck)
        : m_relationships(relationships), m_slidePath(slidePath),
          m_location(QStringLiteral("slide ") + QString::number(number)), m_archive(archive), m_deck(deck)
    {
    }

    Translation run(const XMLNode& root)
    {
        // This order fixes the issue order: unsupported elements, then media, then background,
        // then each shape's issues in tree order.
        reportUnsupported(root);
        reportLinkedMedia();
        readBackground(root);
        // Only direct children are walked, so shapes inside a grpSp are not drawn; the group
        // raises its own issue.
        if (const XMLNode* tree = first(root, u"spTree")) {
            for (const XMLNode& shape : tree->children) {
                if (shape.name == u"sp" || shape.name == u"pic")
                    translateShape(shape);
            }
        }
        // m_result is moved out, so one SlideTranslation gives one Translation.
        return std::move(m_result);
    }

private:
    void raise(const QString& code, const QString& message)
    {
        // Every slide issue is a blocker whose location is "slide N".
        m_result.issues.append(
            CompatibilityIssue{code, m_location, message, CompatibilityIssue::Severity::blocker});
    }

    void raise(const char* code, const char* message)
    {
        raise(QString::fromUtf8(code), QString::fromUtf8(message));
    }

    void reportUnsupported(const XMLNode& root)
    {
        // At most one issue per row, however often the element appears. A timing element, for
        // example, gives "unsupported-timing" with "Animation timeline is not implemented;
        // original fidelity is blocked."
        for (const Unsupported& row : unsupportedElements) {
            const QStringView element(row.element);
            bool present = false;
            if (element == u"blipFill") {
                // A picture element's own image reference is a blipFill too; only a shape
                // filled with an image counts.
                for (const XMLNode* shape : root.all(u"sp")) {
                    if (has(*shape, element)) {
                        present = true;
                        break;
                    }
                }
            } else {
                present = has(root, element);
            }
            if (present)
                raise(QStringLiteral("unsupported-") + element.toString(),
                      QString::fromUtf8(row.phrase)
                          + QStringLiteral(" is not implemented; original fidelity is blocked."));
        }
    }

    void reportLinkedMedia()
    {
        // At most one issue, for the first video, audio or media relationship; the relationship's
        // target is never resolved or read.
        for (const PowerPointRelationship& relationship : m_relationships) {
            if (relationship.type.endsWith(u"/video") || relationship.type.endsWith(u"/audio")
                || relationship.type.endsWith(u"/media")) {
                raise("media-playback", "Linked embedded media playback is not implemented.");
                return;
            }
        }
    }

    void readBackground(const XMLNode& root)
    {
        // Set before any test, so every return path leaves a colour.
        m_result.background = defaultBackground;
        const XMLNode* background = first(root, u"bg");
        if (!background)
            return;
        // A bg with no srgbClr (a scheme colour, picture or gradient, say) raises the issue and
        // keeps white.
        if (const XMLNode* color = first(*background, u"srgbClr"))
            m_result.background = color->attributes.value(QStringLiteral("val"), defaultBackground);
        else
            raise("background", "Only a direct solid background is supported.");
    }

    void translateShape(const XMLNode& shape)
    {
        // A shape without an xfrm, off or ext leaves the matching coordinates empty, which raises
        // shape-position below.
        const XMLNode* xfrm = first(shape, u"xfrm");
        const XMLNode* off = xfrm ? first(*xfrm, u"off") : nullptr;
        const XMLNode* ext = xfrm ? first(*xfrm, u"ext") : nullptr;
        const auto coordinate = [](const XMLNode* node, const char* name) -> std::optional<double> {
            if (!node)
                return std::nullopt;
            const auto found = node->attributes.constFind(QString::fromLatin1(name));
            if (found == node->attributes.cend())
                return std::nullopt;
            const std::optional<double> value = PowerPointPackage::parseDecimal(*found);
            // A value that is missing, does not parse, is not finite or is at least geometryLimit
            // in magnitude counts as absent.
            if (!value || !std::isfinite(*value) || std::fabs(*value) >= geometryLimit)
                return std::nullopt;
            return value;
        };
        const std::optional<double> x = coordinate(off, "x");
        const std::optional<double> y = coordinate(off, "y");
        const std::optional<double> cx = coordinate(ext, "cx");
        const std::optional<double> cy = coordinate(ext, "cy");
        // Sizes must be positive, but x and y may be negative, which places a shape partly off the
        // canvas.
        if (!x || !y || !cx || !cy || !(*cx > 0) || !(*cy > 0)) {
            raise("shape-position", "Missing or unsupported shape geometry.");
            return;
        }
        // Any attribute at all on xfrm raises the issue, even one with a neutral value; the shape
        // is still drawn untransformed.
        if (!xfrm->attributes.isEmpty())
            raise("shape-transform", "Rotation or flipped transforms are not implemented.");

        // Each EMU axis maps onto the canvas: x by 1920/cx, y by height/cy. On a 12192000 ×
        // 6858000 deck at height 1080, an offset of (6096000, 3429000) lands at (960, 540).
        const QRectF rect((*x / m_deck.cx) * canvasWidth, m_deck.height * (*y / m_deck.cy),
                          (*cx / m_deck.cx) * canvasWidth, m_deck.height * (*cy / m_deck.cy));
        if (shape.name == u"pic")
            translatePicture(shape, rect);
        else
            translateText(shape, rect);
    }

    void translatePicture(const XMLNode& picture, const QRectF& rect)
    {
        // Only r:embed is read, so a blip that names its image by any other attribute raises the
        // picture issue.
        const XMLNode* blip = first(picture, u"blip");
        const PowerPointRelationship* relationship = nullptr;
        if (blip) {
            if (const auto embed = blip->attributes.constFind(QStringLiteral("r:embed"));
                embed != blip->attributes.cend())
                relationship = m_relationships.find(*embed);
        }
        if (!relationship || !relationship->type.endsWith(u"/image")) {
            raise("picture", "Unsupported image relationship.");
            return;
        }
        // An unsafe or escaping target throws here and ends the import, rather than raising an
        // issue.
        const QString path = PowerPointPackage::resolve(relationship->target, m_slidePath);
        const QString extension = QFileInfo(path).suffix().toLower();
        // The resolved path's extension alone decides; the bytes are not examined here.
        if (extension != u"png" && extension != u"jpg" && extension != u"jpeg") {
            raise("image-format", "Only PNG/JPEG embedded images are supported.");
            return;
        }
        DrawingLayer layer;
        layer.image = pictureBytes(path);
        layer.rect = rect;
        layer.fontSize = 40;
        layer.fontName = QStringLiteral("Helvetica");
        layer.color = QStringLiteral("FFFFFF");
        m_result.layers.append(std::move(layer));
        // The layer is already added, so a cropped picture is drawn whole, with the issue beside
        // it.
        if (const XMLNode* crop = first(picture, u"srcRect"); crop && crops(*crop))
            raise("image-crop", "Image crop is not implemented.");
    }

    // A slide may draw one part any number of times; every layer shares the bytes read the first
    // time, so the slide holds each picture part once however often it is drawn.
    const QByteArray& pictureBytes(const QString& path)
    {
        // Read from the archive only on first use; later draws of the same path reuse the stored
        // bytes.
        auto found = m_pictures.constFind(path);
        if (found == m_pictures.cend())
            found = m_pictures.insert(path, m_archive.data(path));
        return *found;
    }

    // An empty source rectangle, or one whose edges are all 0, leaves the picture whole.
    static bool crops(const XMLNode& sourceRect)
    {
        // A missing edge counts as 0; an edge that does not parse counts as a crop.
        for (const char* edge : {"l", "t", "r", "b"}) {
            const auto found = sourceRect.attributes.constFind(QString::fromLatin1(edge));
            if (found == sourceRect.attributes.cend())
                continue;
            const std::optional<double> value = PowerPointPackage::parseDecimal(*found);
            if (!value || *value != 0)
                return true;
        }
        return false;
    }

    void translateText(const XMLNode& shape, const QRectF& rect)
    {
        QStringList lines;
        if (const XMLNode* body = first(shape, u"txBody")) {
            // Each p child of txBody gives one line, empty ones included, so two empty paragraphs
            // join to "\n", which is not empty and is drawn.
            for (const XMLNode& paragraph : body->children) {
                if (paragraph.name != u"p")
                    continue;
                QString line;
                // Runs are joined with no separator, and a br inside a paragraph adds no line
                // break.
                for (const XMLNode* run : paragraph.all(u"t"))
                    line += run->text;
                lines.append(line);
            }
        }
        const QString text = lines.join(u'\n');
        // No txBody, or a single empty paragraph, gives empty text; the shape is then skipped with
        // this issue.
        if (text.isEmpty()) {
            raise("nontext-shape", "Non-text shapes are not implemented.");
            return;
        }

        // The rPr elements of every run in the shape, across all paragraphs.
        const QList<const XMLNode*> runs = shape.all(u"rPr");
        QStringList sizes;
        QStringList typefaces;
        QStringList colors;
        bool styled = false;
        bool highlighted = false;
        for (const XMLNode* run : runs) {
            if (const auto size = run->attributes.constFind(QStringLiteral("sz")); size != run->attributes.cend())
                addDistinct(sizes, *size);
            for (auto it = run->attributes.cbegin(); it != run->attributes.cend(); ++it) {
                // Any run attribute other than lang, sz and dirty (bold or italic, for example)
                // marks the text as styled.
                if (it.key() != u"lang" && it.key() != u"sz" && it.key() != u"dirty")
                    styled = true;
            }
            // The text's colour is the run's own fill; a highlight, an outline or an underline
            // carries colours of its own, which are not the text's.
            const XMLNode* fill = run->child(u"solidFill");
            if (const XMLNode* color = fill ? fill->child(u"srgbClr") : nullptr) {
                if (const auto value = color->attributes.constFind(QStringLiteral("val"));
                    value != color->attributes.cend())
                    addDistinct(colors, *value);
            }
            // The preview draws no highlight behind the text.
            highlighted = highlighted || run->child(u"highlight");
        }
        for (const XMLNode* latin : shape.all(u"latin")) {
            if (const auto face = latin->attributes.constFind(QStringLiteral("typeface"));
                face != latin->attributes.cend())
                addDistinct(typefaces, *face);
        }

        const QString typeface = typefaces.isEmpty() ? defaultTypeface : typefaces.first();
        const QString size = sizes.isEmpty() ? defaultRunSize : sizes.first();
        const std::optional<double> hundredths = PowerPointPackage::parseDecimal(size);
        // sz is in hundredths of a point, so "1800" gives 18 points; a size that does not parse
        // falls back to fallbackPoints.
        const double points = hundredths ? *hundredths / 100 : fallbackPoints;
        // The slide's width in points spans the canvas's width in pixels, so a 24-point run on a
        // slide 960 points wide is 24 × 1920 / 960 = 48 pixels.
        const double pixels = (points * canvasWidth) / (m_deck.cx / emuPerPoint);
        // Refuses the import as a whole, not as an issue; !(points > 0) also catches NaN.
        if (!(points > 0) || points > largestPoints || !std::isfinite(pixels))
            throw WickError::invalid(QStringLiteral("Invalid text font size."));

        // Only the first size and typeface are drawn, so a second of either, or any styling,
        // raises the issue.
        if (sizes.size() >= 2 || typefaces.size() >= 2 || styled)
            raise("rich-text", "Mixed or styled runs are not implemented.");
        // A missing font raises an issue, but the layer keeps the requested name.
        if (!platform::FontCatalog::exists(typeface))
            raise(QStringLiteral("missing-font"), QStringLiteral("Font is unavailable: ") + typeface
                                                      + QStringLiteral(". Static preview uses a fallback."));
        const XMLNode* shapeProperties = first(shape, u"spPr");
        // Several colours, a highlight, a scheme colour, paragraph properties, an explicit break
        // or a solid shape fill each lead to this one issue.
        if (colors.size() >= 2 || highlighted || has(shape, u"schemeClr") || has(shape, u"pPr") || has(shape, u"br")
            || (shapeProperties && has(*shapeProperties, u"solidFill")))
            raise("text-appearance", "Some text styling, paragraph layout or shape fill is not implemented.");
        // Raised for every text shape that is drawn.
        raise("text-layout-unqualified",
              "Text-box margins, wrapping and line metrics need reference qualification. This is an "
              "approximate static preview.");

        DrawingLayer layer;
        layer.text = text;
        layer.rect = rect;
        layer.fontSize = pixels;
        layer.fontName = typeface;
        // The first distinct run colour in document order, or black when none is given.
        layer.color = colors.isEmpty() ? defaultTextColor : colors.first();
        m_result.layers.append(std::move(layer));
    }

    const PowerPointRelationships& m_relationships;
    const QString& m_slidePath;
    // "slide N", the location of every issue this slide raises.
    const QString m_location;
    const BoundedArchive& m_archive;
    const Deck& m_deck;
    Translation m_result;
    QHash<QString, QByteArray> m_pictures;  // part path -> bytes, for this slide only
};

} // namespace

Translation translate(const XMLNode& root, const PowerPointRelationships& relationships,
                      const QString& slidePath, int number, const BoundedArchive& archive,
                      const Deck& deck)
{
    // The temporary holds references to the arguments, which outlive it because it is built and
    // run in one expression.
    return SlideTranslation(relationships, slidePath, number, archive, deck).run(root);
}

} // namespace wick::PowerPointSlideTranslator

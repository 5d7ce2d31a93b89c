#include "PictureTally.h"

#include <Gfx.h>
#include <GfxState.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <Stream.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

namespace wick::pdfworker {

namespace {

// Bytes of a picture of WIDTH x HEIGHT samples of COMPONENTS x BITS bits, rows padded to a byte;
// the largest count there is when that does not fit (such a picture never arrives whole).
std::int64_t pictureBytes(int width, int height, int components, int bits)
{
    const std::int64_t row = (std::int64_t(width) * components * bits + 7) / 8;
    if (row > std::numeric_limits<std::int64_t>::max() / height)
        return std::numeric_limits<std::int64_t>::max();
    return row * height;
}

// An output device that draws nothing and reads every picture to its last row. It paints shadings
// and pattern cells as nothing, once, so that what costs the renderer little costs it no more.
class Counter final : public OutputDev {
public:
    explicit Counter(PDFDoc& document) : m_document(document) {}

    PictureTally tally;

    bool upsideDown() override { return true; }
    bool useDrawChar() override { return false; }
    bool interpretType3Chars() override { return false; }
    bool useShadedFills(int) override { return true; }
    bool useTilingPatternFill() override { return true; }

    bool functionShadedFill(GfxState*, GfxFunctionShading*) override { return true; }
    bool axialShadedFill(GfxState*, GfxAxialShading*, double, double) override { return true; }
    bool radialShadedFill(GfxState*, GfxRadialShading*, double, double) override { return true; }
    bool gouraudTriangleShadedFill(GfxState*, GfxGouraudTriangleShading*) override { return true; }
    bool patchMeshShadedFill(GfxState*, GfxPatchMeshShading*) override { return true; }

    // One cell holds every picture the pattern draws.
    bool tilingPatternFill(GfxState*, Gfx* gfx, Catalog*, GfxTilingPattern* pattern, const double*, int, int, int,
                           int, double, double) override
    {
        const double* bbox = pattern->getBBox();
        PDFRectangle box(bbox[0], bbox[1], bbox[2], bbox[3]);
        Gfx cell(&m_document, this, pattern->getResDict(), &box, nullptr, nullptr, nullptr, gfx);
        cell.display(pattern->getContentStream());
        return true;
    }

    void drawImageMask(GfxState*, Object* ref, Stream* str, int width, int height, bool, bool, bool) override
    {
        count(ref, {{str, width, height, 1, 1}});
    }
    void setSoftMaskFromImageMask(GfxState*, Object* ref, Stream* str, int width, int height, bool, bool,
                                  double*) override
    {
        count(ref, {{str, width, height, 1, 1}});
    }
    void unsetSoftMaskFromImageMask(GfxState*, double*) override {}
    void drawImage(GfxState*, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colors, bool,
                   const int*, bool) override
    {
        count(ref, {{str, width, height, colors->getNumPixelComps(), colors->getBits()}});
    }
    void drawMaskedImage(GfxState*, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colors, bool,
                         Stream* mask, int maskWidth, int maskHeight, bool, bool) override
    {
        count(ref, {{str, width, height, colors->getNumPixelComps(), colors->getBits()},
                    {mask, maskWidth, maskHeight, 1, 1}});
    }
    void drawSoftMaskedImage(GfxState*, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colors,
                             bool, Stream* mask, int maskWidth, int maskHeight, GfxImageColorMap* maskColors,
                             bool) override
    {
        count(ref, {{str, width, height, colors->getNumPixelComps(), colors->getBits()},
                    {mask, maskWidth, maskHeight, maskColors->getNumPixelComps(), maskColors->getBits()}});
    }

private:
    struct Samples {
        Stream* stream;
        int width;
        int height;
        int components;
        int bits;
    };

    // One picture drawn, whole when all its parts are. A picture object drawn again (a logo on
    // every tile, a form used twice) is read once.
    void count(Object* ref, std::initializer_list<Samples> parts)
    {
        ++tally.drawn;
        const bool named = ref && ref->isRef();
        if (named) {
            if (const auto seen = m_seen.find(ref->getRef()); seen != m_seen.end()) {
                tally.whole += seen->second ? 1 : 0;
                return;
            }
        }
        bool whole = true;
        for (const Samples& part : parts)
            whole = arrives(part) && whole;
        if (named)
            m_seen.emplace(ref->getRef(), whole);
        tally.whole += whole ? 1 : 0;
    }

    // Whether every row of the samples comes out of the stream's decoders.
    static bool arrives(const Samples& part)
    {
        if (!part.stream || part.width <= 0 || part.height <= 0 || part.components <= 0 || part.bits <= 0)
            return false;
        std::int64_t left = pictureBytes(part.width, part.height, part.components, part.bits);
        unsigned char block[65536];
        part.stream->reset();
        while (left > 0) {
            const int got = part.stream->doGetChars(int(std::min<std::int64_t>(left, sizeof block)), block);
            if (got <= 0)
                break;
            left -= got;
        }
        part.stream->close();
        return left == 0;
    }

    PDFDoc& m_document;
    std::map<Ref, bool> m_seen;
};

} // namespace

PictureTally PictureTally::of(PDFDoc& document, int index)
{
    Counter counter(document);
    document.displayPage(&counter, index + 1, 72, 72, 0, false, true, false);
    return counter.tally;
}

} // namespace wick::pdfworker

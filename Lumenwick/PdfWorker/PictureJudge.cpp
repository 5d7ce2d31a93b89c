#include "PictureJudge.h"

#include "CountedStream.h"
#include "PictureTally.h"

#include <GfxState.h>
#include <Object.h>
#include <splash/SplashBitmap.h>

#include <cstdint>
#include <limits>

namespace wick::pdfworker {

namespace {

SplashColor paper = {0xff, 0xff, 0xff, 0xff};

// Bytes of WIDTH x HEIGHT samples of COMPONENTS x BITS bits, each row padded to a whole byte; the
// largest count there is when that does not fit (such a picture never arrives whole).
std::int64_t pictureBytes(int width, int height, int components, int bits)
{
    if (width <= 0 || height <= 0 || components <= 0 || bits <= 0)
        return std::numeric_limits<std::int64_t>::max();
    const std::int64_t row = (std::int64_t(width) * components * bits + 7) / 8;
    if (row > std::numeric_limits<std::int64_t>::max() / height)
        return std::numeric_limits<std::int64_t>::max();
    return row * height;
}

std::int64_t pictureBytes(int width, int height, GfxImageColorMap* colours)
{
    return pictureBytes(width, height, colours->getNumPixelComps(), colours->getBits());
}

// Whether the picture's Indexed colour table, when it is a stream, holds an entry for every index.
// poppler pads a short one with zeros (black) and draws on; a short string it refuses itself. The
// table is small (256 entries at most), so it is read here rather than counted where the renderer
// reads it. A picture whose colour space is named (an inline picture's, from the resources) is
// not looked at: its table is a string or the renderer's.
bool colourTableWhole(Stream* picture, GfxImageColorMap* colours)
{
    GfxColorSpace* space = colours->getColorSpace();
    Dict* dict = picture->getDict();
    if (!space || space->getMode() != csIndexed || !dict)
        return true;
    auto* indexed = static_cast<GfxIndexedColorSpace*>(space);
    Object entry = dict->lookup("ColorSpace");
    if (entry.isNull())
        entry = dict->lookup("CS");
    if (!entry.isArray() || entry.arrayGetLength() != 4)
        return true;
    Object table = entry.arrayGet(3);
    if (!table.isStream())
        return true;
    const int wanted = (indexed->getIndexHigh() + 1) * indexed->getBase()->getNComps();
    unsigned char entries[256 * gfxColorMaxComps];
    if (wanted <= 0 || wanted > int(sizeof entries))
        return false;
    Stream* stream = table.getStream();
    stream->reset();
    const int got = stream->doGetChars(wanted, entries);
    stream->close();
    return got >= wanted;
}

// Whether the picture's mask entry KEY, when it has one, is something the renderer could read. A
// soft mask or mask that is not a stream (or a mask that is no colour key) is dropped by poppler,
// which draws the picture as if it had none.
bool maskEntryReadable(Dict* dict, const char* key, bool colourKeyAllowed)
{
    if (!dict || dict->lookupNF(key).isNull())
        return true;
    const Object mask = dict->lookup(key);
    return mask.isStream() || (colourKeyAllowed && mask.isArray()) || mask.isName("None");
}

} // namespace

PictureJudge::PictureJudge(PictureTally& tally)
    : SplashOutputDev(splashModeXBGR8, 4, false, paper, true, splashThinLineDefault, false)
    , m_tally(tally)
{
    setFontAntialias(true);
    setVectorAntialias(true);
    setFreeTypeHinting(false, false);
}

QImage PictureJudge::takePicture()
{
    SplashBitmap* bitmap = getBitmap();
    if (!bitmap || !bitmap->getDataPtr() || !bitmap->convertToXBGR(SplashBitmap::conversionOpaque))
        return {};
    const int width = bitmap->getWidth();
    const int height = bitmap->getHeight();
    const int rowBytes = bitmap->getRowSize();
    SplashColorPtr data = bitmap->takeData();
    QImage picture(data, width, height, rowBytes, QImage::Format_RGB32, gfree, data);
    if (picture.isNull())
        gfree(data);
    return picture;
}

void PictureJudge::drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert,
                                 bool interpolate, bool inlineImg)
{
    if (m_tally.failed())
        return;
    PictureTally::Picture picture(m_tally);
    CountedStream samples(str, pictureBytes(width, height, 1, 1), m_tally);
    if (!picture.begins(samples))
        return;
    SplashOutputDev::drawImageMask(state, ref, &samples, width, height, invert, interpolate, inlineImg);
    picture.judge(samples, nullptr, true);
}

// The mask through which a pattern paints; always set (its end is paired with it), if only to
// be judged.
void PictureJudge::setSoftMaskFromImageMask(GfxState* state, Object* ref, Stream* str, int width, int height,
                                            bool invert, bool inlineImg, double* baseMatrix)
{
    PictureTally::Picture picture(m_tally);
    CountedStream samples(str, pictureBytes(width, height, 1, 1), m_tally);
    const bool begun = picture.begins(samples);
    SplashOutputDev::setSoftMaskFromImageMask(state, ref, &samples, width, height, invert, inlineImg, baseMatrix);
    if (begun)
        picture.judge(samples, nullptr, true);
}

void PictureJudge::drawImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                             GfxImageColorMap* colorMap, bool interpolate, const int* maskColors, bool inlineImg)
{
    if (m_tally.failed())
        return;
    PictureTally::Picture picture(m_tally);
    CountedStream samples(str, pictureBytes(width, height, colorMap), m_tally);
    Dict* dict = str->getDict();
    const bool readable = colourTableWhole(str, colorMap) && maskEntryReadable(dict, "SMask", false)
                       && maskEntryReadable(dict, "Mask", true);
    if (!picture.begins(samples))
        return;
    SplashOutputDev::drawImage(state, ref, &samples, width, height, colorMap, interpolate, maskColors, inlineImg);
    picture.judge(samples, nullptr, readable);
}

void PictureJudge::drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                                   GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr, int maskWidth,
                                   int maskHeight, bool maskInvert, bool maskInterpolate)
{
    if (m_tally.failed())
        return;
    // poppler draws a mask finer than its picture as a soft mask, through drawSoftMaskedImage,
    // which judges it.
    if (maskWidth > width || maskHeight > height)
        return SplashOutputDev::drawMaskedImage(state, ref, str, width, height, colorMap, interpolate, maskStr,
                                                maskWidth, maskHeight, maskInvert, maskInterpolate);
    PictureTally::Picture picture(m_tally);
    CountedStream samples(str, pictureBytes(width, height, colorMap), m_tally);
    CountedStream mask(maskStr, pictureBytes(maskWidth, maskHeight, 1, 1), m_tally);
    const bool readable = colourTableWhole(str, colorMap) && maskEntryReadable(str->getDict(), "SMask", false);
    if (!picture.begins(samples, &mask))
        return;
    SplashOutputDev::drawMaskedImage(state, ref, &samples, width, height, colorMap, interpolate, &mask, maskWidth,
                                     maskHeight, maskInvert, maskInterpolate);
    picture.judge(samples, &mask, readable);
}

void PictureJudge::drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                                       GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr, int maskWidth,
                                       int maskHeight, GfxImageColorMap* maskColorMap, bool maskInterpolate)
{
    if (m_tally.failed())
        return;
    PictureTally::Picture picture(m_tally);
    CountedStream samples(str, pictureBytes(width, height, colorMap), m_tally);
    CountedStream mask(maskStr, pictureBytes(maskWidth, maskHeight, maskColorMap), m_tally);
    const bool readable = colourTableWhole(str, colorMap);
    if (!picture.begins(samples, &mask))
        return;
    SplashOutputDev::drawSoftMaskedImage(state, ref, &samples, width, height, colorMap, interpolate, &mask,
                                         maskWidth, maskHeight, maskColorMap, maskInterpolate);
    picture.judge(samples, &mask, readable);
}

} // namespace wick::pdfworker

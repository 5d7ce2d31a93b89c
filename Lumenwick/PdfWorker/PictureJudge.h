#pragma once

#include <SplashOutputDev.h>

#include <QImage>

namespace wick::pdfworker {

class PictureTally;

// poppler's own renderer (Splash), drawing a page on opaque white as poppler's pdftoppm does, with
// every picture it draws judged in the same pass: the picture of an image XObject, an inline
// image, a stencil mask, a picture under a mask or a soft mask, in the page, in a form, in a
// pattern's cell, in a Type 3 glyph, in a soft mask's group or in an annotation. Each is handed
// to the renderer through CountedStreams, so what its decoders deliver is counted as the renderer
// reads it, and judged by TALLY. Once a picture has failed, the page has failed: no picture more is
// read or drawn (the caller's abort check ends the page; the content of an inline picture left
// unread is skipped by poppler itself, to its end marker).
class PictureJudge final : public SplashOutputDev {
public:
    explicit PictureJudge(PictureTally& tally);

    // The page drawn, in QImage::Format_RGB32; a null image when there is none.
    QImage takePicture();

    void drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert,
                       bool interpolate, bool inlineImg) override;
    void setSoftMaskFromImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert,
                                  bool inlineImg, double* baseMatrix) override;
    void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                   bool interpolate, const int* maskColors, bool inlineImg) override;
    void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                         bool interpolate, Stream* maskStr, int maskWidth, int maskHeight, bool maskInvert,
                         bool maskInterpolate) override;
    void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                             GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr, int maskWidth,
                             int maskHeight, GfxImageColorMap* maskColorMap, bool maskInterpolate) override;

private:
    PictureTally& m_tally;
};

} // namespace wick::pdfworker

#pragma once

#include "WickCore/Import/BoundedArchive.h"
#include "WickCore/Import/BoundedXML.h"
#include "WickCore/Show/CompatibilityIssue.h"
#include "WickCore/Import/PowerPointPackage.h"
#include "WickCore/Import/Rasterizer.h"

#include <QList>
#include <QString>

namespace wick {

// What the static preview of one PowerPoint slide draws and reports. The translation covers a
// solid background, PNG and JPEG pictures and plain text in one size, typeface and colour per
// shape; everything else becomes a blocking issue of the slide, so a slide is never presented
// as faithful. Stateless; runs on the import's thread.
namespace PowerPointSlideTranslator {

inline constexpr double canvasWidth = 1920;
inline constexpr double emuPerPoint = 12'700;
inline constexpr double largestPoints = 400;
inline constexpr double fallbackPoints = 24;
inline constexpr double geometryLimit = 1e12;  // EMU magnitude of a position or an extent

struct Deck {
    double cx = 0;       // slide width in EMU
    double cy = 0;       // slide height in EMU
    double height = 0;   // canvas height in pixels, possibly fractional; the width is 1920
};

struct Translation {
    QString background;               // RRGGBB as written in the slide
    QList<DrawingLayer> layers;       // in drawing order
    QList<CompatibilityIssue> issues; // all blockers at "slide N", in the order raised
};

// Translates the slide part ROOT at SLIDEPATH, slide number NUMBER (from 1). Ends the import by
// throwing only for a text size outside (0, 400] points and for an image part whose target
// cannot be resolved or read.
Translation translate(const XMLNode& root, const PowerPointRelationships& relationships,
                      const QString& slidePath, int number, const BoundedArchive& archive,
                      const Deck& deck);

} // namespace PowerPointSlideTranslator

} // namespace wick

#pragma once

#include "WickCore/Import/BoundedArchive.h"
#include "WickCore/Show/ImportResult.h"

#include <QByteArray>
#include <QString>

namespace wick {

// Turns one PowerPoint Open XML deck into a basic static preview: one PNG per slide on a canvas
// 1920 pixels wide whose height follows the deck's aspect, every slide carrying the deck's
// blocking issues before its own. Fail-closed: executable or embedded content, any external
// relationship, malformed relationships, unsafe targets, a missing part or a size outside the
// limits ends the import with a WickError sentence and nothing partial is returned. Stateless and
// synchronous; runs on the caller's (background) thread.
namespace PowerPointImporter {

inline constexpr qint64 maxFileBytes = 134'217'728;
inline constexpr double minCanvasHeight = 1;
inline constexpr double maxCanvasHeight = 4096;
inline constexpr int maxSlides = 50;
inline constexpr double pixelBudget = 32'000'000;  // slides x 1920 x canvas height

inline constexpr const char* presentationPart = "ppt/presentation.xml";
inline constexpr const char* formatLabel = "PowerPoint basic static preview";

// Reads the deck at PATH (refusing a file over 128 MiB before reading it) and imports it.
// File-system failures pass through unchanged.
ImportResult load(const QString& path);

// Imports the deck held in BYTES as if read from a file named FILENAME (for example
// "Quarterly.pptx"), which gives the source name and the slide titles.
ImportResult fromData(QByteArray bytes, const QString& fileName);

// As fromData, over an archive that is already validated.
ImportResult fromArchive(const BoundedArchive& archive, const QString& fileName);

} // namespace PowerPointImporter

} // namespace wick

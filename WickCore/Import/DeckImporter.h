#pragma once

#include "WickCore/Show/ImportResult.h"

#include <QString>

namespace wick {

// Turns one local file the operator chose into an ImportResult, deciding the path by the file
// name's lower-cased extension alone:
//   key                                      a blocked "Keynote" result, the file never read
//   pptx                                     the PowerPoint importer ("PowerPoint basic static preview")
//   ppt, pptm, ppsm                          a blocked "PowerPoint" result, the file never read
//   pdf                                      up to 50 pages ("Static PDF pages")
//   png, jpg, jpeg, heic, heif, tif, tiff, webp   one slide ("Static image")
// Fail-closed: sizes and decoded pixels are bounded, nothing is executed or fetched, every
// failure is one WickError sentence (file-system failures pass through as FileSystemError) and
// no partial result is ever returned. Synchronous, stateless; call it on a worker thread.
namespace DeckImporter {

inline constexpr qint64 maxFileBytes = 134'217'728;
inline constexpr int maxPdfPages = 50;
inline constexpr qint64 maxPdfPixels = 32'000'000;
inline constexpr double pdfFitWidth = 1920;
inline constexpr double pdfFitHeight = 1080;

ImportResult load(const QString& path);

// The PowerPoint Open XML path, reached through load() for "pptx" files after the size rule.
ImportResult powerPoint(const QString& path);

} // namespace DeckImporter

} // namespace wick

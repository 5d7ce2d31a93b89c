#pragma once

#include <QByteArray>
#include <QSize>

// A PowerPoint deck at every limit the importer enforces, as far as the limits can be reached
// together, for measuring the import where its time and memory are largest:
//   - 4,096 archive entries, an expanded total and an archive size just under their limits;
//   - 50 slides on a canvas as high as the pixel budget then allows (1920 x 333.33);
//   - seven distinct pictures of 8192 x 3906 pixels (the side limit, just under 32,000,000
//     pixels), stored in their PNG uncompressed so each part is just under 32 MiB;
//   - the first slide draws all seven pictures, twice each; every other slide one of them;
//   - as many slide parts as the expanded total leaves room for are 4 MiB of XML with 30,000
//     elements and one branch 64 elements deep, their text drawn at 400 points in part;
//   - every slide's notes are one shared 4 MiB notes part.
// Building it takes several seconds and about a gigabyte of memory at its peak.
struct PowerPointLimitDeck {
    QByteArray bytes;  // the .pptx file

    // What the deck reaches, to print beside the limits.
    qsizetype entries = 0;
    qint64 expandedTotal = 0;
    qint64 largestEntry = 0;
    int slides = 0;
    double canvasHeight = 0;
    int largeSlideParts = 0;
    qsizetype largestXmlBytes = 0;
    qint64 xmlElements = 0;  // of each large slide part
    int xmlDepth = 0;
    int pictures = 0;
    QSize pictureSize;
    qint64 pictureBytes = 0;  // of the largest picture part
    int pictureLayers = 0;    // picture shapes drawn in the whole deck

    static PowerPointLimitDeck build();
};

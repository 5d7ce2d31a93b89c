#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

// PDF documents made in the test: QPdfWriter for the pages, the real qpdf tool for encryption
// and page rotation, openjpeg's encoder for JPEG 2000 pictures; and poppler's pdftoppm, which
// draws them as the peer draws them.
namespace PdfFixture {

// Page PAGE (from 0) of PDF as pdftoppm draws it at exactly PIXELS (its crop box, on white), in
// QImage::Format_RGB32; a null image when it draws nothing.
QImage pdftoppm(const QByteArray& pdf, int page, QSize pixels);

struct Page {
    QSizeF points;               // page size in points
    QColor fill;                 // a rectangle over the page's left half, when valid
    QString text;                // drawn near the top-left, when not empty
};

QByteArray document(const QList<Page>& pages);

// COUNT pages of the given size, each with its number as text.
QByteArray pages(int count, QSizeF points);

// The document encrypted by qpdf with AES-256 and the given passwords (either may be empty).
QByteArray encrypted(const QByteArray& pdf, const QString& userPassword, const QString& ownerPassword);

// The document with /Rotate DEGREES set on every page by qpdf.
QByteArray rotated(const QByteArray& pdf, int degrees);

// A PDF written object by object: OBJECTS are the bodies of objects 1, 2, ... (object 1 is the
// catalog), given a cross-reference table and trailer.
QByteArray handWritten(const QList<QByteArray>& objects);

// The body of an image XObject of WIDTH x HEIGHT samples: ENTRIES are the dictionary's other
// entries (colour space, bits, filter), DATA the stream as stored.
QByteArray imageObject(int width, int height, const QByteArray& entries, const QByteArray& data);

// A one-page PDF of POINTS whose page draws with CONTENT, with /Im1 the image XObject whose body is
// PICTURE (when not empty) and OTHERS the bodies of objects 6, 7, ... (the picture's parts).
QByteArray pictureDocument(QSizeF points, const QByteArray& content, const QByteArray& picture,
                           const QList<QByteArray>& others = {});

// Pages of 200 x 200 points, each drawing with CONTENT; PICTURE, when not empty, is the body of
// the page's XObject /Im1.
struct PicturePage {
    QByteArray content;
    QByteArray picture;
};
QByteArray picturePages(const QList<PicturePage>& pages);

// IMAGE (greyscale or RGB) encoded by openjpeg's encoder: a bare JPEG 2000 codestream, or a JP2
// file around it.
QByteArray jpeg2000(const QImage& image, bool codestream);

// A one-page Letter PDF of under a kilobyte whose page draws a JBIG2 image declaring SIDE x SIDE
// pixels (a white MMR-coded generic region inside a Flate stream). At 100000 pixels a side poppler
// needs over a gigabyte for it: within a worker's memory its rows never arrive, and poppler's
// renderer would draw the missing rows as blank for minutes.
QByteArray jbig2Bomb(int side = 100000);

// A one-page Letter PDF of under a kilobyte whose page draws a picture of 100000 x 100000 white
// pixels whose samples (1.25 GB, all there) are three Flate layers deep: poppler reads it within a
// few megabytes and keeps drawing it for minutes.
QByteArray flateBomb();

// A one-page Letter PDF of a kilobyte or two: the heading "Heading", then COUNT JBIG2 pictures
// declaring SIDE x SIDE pixels (white, MMR-coded), each drawn onto the rectangle that PLACEMENT
// (the six numbers of a cm operator) makes of the unit square. Without its page information
// segment the picture cannot be decoded; drawn at a thousand times the page (largerThanAnyPage)
// it cannot be allocated, and at 100000 a side not even decoded within 512 MiB.
struct Jbig2Pictures {
    static inline const QByteArray largerThanAnyPage = "6120000 0 0 7920000 -3000000 -3000000";
    int side = 64;
    bool pageInformation = true;
    QByteArray placement = "200 0 0 200 100 300";
    int count = 1;
};
QByteArray jbig2Pictures(const Jbig2Pictures& pictures);

// A 200 x 200 point page covered by a scanned text picture: a JBIG2 stream whose text region
// draws with the symbols of a dictionary kept in the document's JBIG2 globals, as scanners write
// them, but whose globals are not there (MISSING: the reference names no object; else the
// globals stream is empty), as a tool that split or repaired the document may leave it.
QByteArray jbig2TextWithoutGlobals(bool missing);

} // namespace PdfFixture

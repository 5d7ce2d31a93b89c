#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QSizeF>
#include <QString>

// PDF documents made in the test: QPdfWriter for the pages, the real qpdf tool for encryption
// and page rotation.
namespace PdfFixture {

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

// A one-page Letter PDF of under a kilobyte whose page draws a JBIG2 image declaring SIDE x SIDE
// pixels (a white MMR-coded generic region inside a Flate stream). At 100000 pixels a side poppler
// needs over a gigabyte for it and keeps drawing it for minutes.
QByteArray jbig2Bomb(int side = 100000);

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

} // namespace PdfFixture

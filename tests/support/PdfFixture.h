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

} // namespace PdfFixture

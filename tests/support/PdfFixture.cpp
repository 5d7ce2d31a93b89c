/*
 * Produces PDF bytes for tests in three ways: painting pages with QPdfWriter, writing objects by
 * hand with a matching cross-reference table, and passing bytes through the qpdf, pdftoppm and
 * opj_compress tools in throwaway folders. The hand-written builders share handWritten, which
 * numbers objects from 1 in list order. Each builder therefore orders its list so that the
 * references written inside the objects point at the right entries. The JBIG2 and Flate makers
 * assemble raw streams byte by byte and wrap them in one-page documents.
 */
#include "support/PdfFixture.h"

#include "support/Command.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QtEndian>

#include <zlib.h>

namespace PdfFixture {

namespace {

QByteArray throughQpdf(const QByteArray& pdf, const QStringList& options)
{
    QTemporaryDir dir;
    const QString source = QDir(dir.path()).filePath("in.pdf");
    const QString target = QDir(dir.path()).filePath("out.pdf");
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        file.write(pdf);
    }
    // The inner block above closed the input, so qpdf reads all of it. If no output appears, the
    // failed open below makes readAll return an empty array.
    runTool("qpdf", QStringList{source} + options + QStringList{target});
    QFile file(target);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QPageLayout layoutFor(QSizeF points)
{
    // ExactMatch keeps the size in points rather than snapping it to a named paper size, and zero
    // margins put the painter's origin at the page corner.
    return QPageLayout(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch),
                       QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

} // namespace

QImage pdftoppm(const QByteArray& pdf, int page, QSize pixels)
{
    QTemporaryDir dir;
    const QString source = QDir(dir.path()).filePath("in.pdf");
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        file.write(pdf);
    }
    // PAGE counts from 0 while pdftoppm counts from 1. The same first and last page draw exactly
    // one page, and -singlefile drops the number from page.png.
    const QString number = QString::number(page + 1);
    runTool("pdftoppm", {"-png", "-singlefile", "-f", number, "-l", number, "-scale-to-x",
                         QString::number(pixels.width()), "-scale-to-y", QString::number(pixels.height()), source,
                         QDir(dir.path()).filePath("page")});
    const QImage drawn(QDir(dir.path()).filePath("page.png"));
    return drawn.isNull() ? drawn : drawn.convertToFormat(QImage::Format_RGB32);
}

QByteArray document(const QList<Page>& pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one painter unit is one point, so page.points and the drawing
        // coordinates agree.
        writer.setResolution(72);
        // The first layout must be set before the painter starts. For an empty list, value(0)
        // supplies a default Page.
        writer.setPageLayout(layoutFor(pages.value(0).points));
        QPainter painter(&writer);
        for (qsizetype i = 0; i < pages.size(); ++i) {
            const Page& page = pages[i];
            if (i > 0) {
                // Later pages set their layout before newPage, so each page can have its own size.
                writer.setPageLayout(layoutFor(page.points));
                writer.newPage();
            }
            if (page.fill.isValid())
                painter.fillRect(QRectF(0, 0, page.points.width() / 2, page.points.height()), page.fill);
            if (!page.text.isEmpty()) {
                painter.setPen(Qt::black);
                painter.drawText(QPointF(10, 30), page.text);
            }
        }
    }
    return bytes;
}

QByteArray pages(int count, QSizeF points)
{
    QList<Page> list;
    for (int i = 0; i < count; ++i)
        list.append({points, {}, QString::number(i + 1)});
    return document(list);
}

QByteArray encrypted(const QByteArray& pdf, const QString& userPassword, const QString& ownerPassword)
{
    // 256 is the key length, and -- ends qpdf's encryption options.
    return throughQpdf(pdf, {"--encrypt", userPassword, ownerPassword, "256", "--"});
}

QByteArray rotated(const QByteArray& pdf, int degrees)
{
    // The plus sign adds DEGREES to each page's existing rotation.
    return throughQpdf(pdf, {QString("--rotate=+%1").arg(degrees)});
}

QByteArray handWritten(const QList<QByteArray>& objects)
{
    QByteArray out = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Each object's byte offset is recorded before it is written, for the cross-reference
        // table.
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Entry 0 is the free head. With two objects, the table covers 0 to 2 and /Size is 3.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // /Root always names object 1, so every caller must put the catalog first.
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
         + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray imageObject(int width, int height, const QByteArray& entries, const QByteArray& data)
{
    return "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(width) + " /Height "
         + QByteArray::number(height) + " " + entries + " /Length " + QByteArray::number(data.size())
         + " >>\nstream\n" + data + "\nendstream";
}

QByteArray pictureDocument(QSizeF points, const QByteArray& content, const QByteArray& picture,
                           const QList<QByteArray>& others)
{
    const QByteArray box = QByteArray::number(points.width()) + " " + QByteArray::number(points.height());
    // Objects 1 to 5 are the catalog, page tree, page, content and picture, matching the
    // references written inside them; OTHERS start at object 6.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + box + "] /Resources << /XObject << /Im1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        picture.isEmpty() ? QByteArray("null") : picture,
    };
    return handWritten(objects + others);
}

QByteArray picturePages(const QList<PicturePage>& pages)
{
    // Objects 1 and 2 are the catalog and the page tree; then each page, its content, its picture.
    QByteArray kids;
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", {}};
    for (const PicturePage& page : pages) {
        // With N pages already added, a page is object 3 + 3N, its content the next object and its
        // picture the one after that: 3, 4, 5, then 6, 7, 8.
        const qsizetype number = objects.size() + 1;
        kids += QByteArray::number(number) + " 0 R ";
        const QByteArray resources = page.picture.isEmpty()
                                       ? QByteArray("<< >>")
                                       : "<< /XObject << /Im1 " + QByteArray::number(number + 2) + " 0 R >> >>";
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources + " /Contents "
                       + QByteArray::number(number + 1) + " 0 R >>");
        objects.append("<< /Length " + QByteArray::number(page.content.size()) + " >>\nstream\n" + page.content
                       + "\nendstream");
        objects.append(page.picture.isEmpty() ? QByteArray("null") : page.picture);
    }
    // The page tree is filled in last, when every kid's number is known.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    return handWritten(objects);
}

QByteArray jpeg2000(const QImage& image, bool codestream)
{
    QTemporaryDir dir;
    const bool grey = image.isGrayscale();
    const QString source = QDir(dir.path()).filePath(grey ? "in.pgm" : "in.ppm");
    // The output's extension decides between a bare codestream (.j2k) and a JP2 file (.jp2).
    const QString target = QDir(dir.path()).filePath(codestream ? "out.j2k" : "out.jp2");
    if (!image.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888).save(source))
        return {};
    runTool("opj_compress", {"-i", source, "-o", target});
    QFile file(target);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

namespace {

QByteArray u32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A JBIG2 segment: its header (NUMBER, TYPE, the segments it refers to, page 1, the data's
// length), then DATA.
QByteArray jbig2Segment(quint32 number, char type, const QByteArray& data, const QList<quint8>& refersTo = {})
{
    // The top three bits hold the number of referred segments, followed by one byte each: one
    // reference gives 0x20, then that segment's number.
    QByteArray referred(1, char(refersTo.size() << 5));
    for (const quint8 to : refersTo)
        referred += char(to);
    // The byte after the references is the page association, always page 1 here.
    return u32(number) + QByteArray(1, type) + referred + QByteArray(1, '\1') + u32(quint32(data.size())) + data;
}

// JBIG2 page information for a page of SIDE x SIDE: width, height, resolutions, flags, striping.
QByteArray jbig2PageInformation(int side)
{
    return u32(quint32(side)) + u32(quint32(side)) + u32(0) + u32(0) + QByteArray(3, '\0');
}

// An embedded JBIG2 stream of one white SIDE x SIDE generic region, inside a Flate stream.
QByteArray jbig2Stream(int side, bool pageInformation)
{
    const QByteArray page = jbig2PageInformation(side);
    // Immediate lossless generic region: region (width, height, x, y, combination), MMR coding,
    // then every row coded as "the same as the row above" (V0, one bit) and the end-of-block code.
    const QByteArray rows = QByteArray((side + 7) / 8, '\xff') + QByteArray("\x00\x10\x01", 3);
    const QByteArray region = u32(quint32(side)) + u32(quint32(side)) + u32(0) + u32(0) + QByteArray(1, '\0')
                            + QByteArray(1, '\1') + rows;
    const QByteArray jbig2 = (pageInformation ? jbig2Segment(0, 48, page) : QByteArray()) + jbig2Segment(1, 38, region);
    return qCompress(jbig2, 9).mid(4); // qCompress puts a length before the zlib stream
}

QByteArray jbig2Image(int side, const QByteArray& flate)
{
    return "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(side) + " /Height "
         + QByteArray::number(side) + " /ColorSpace /DeviceGray /BitsPerComponent 1 "
           "/Filter [/FlateDecode /JBIG2Decode] /Length " + QByteArray::number(flate.size()) + " >>\nstream\n" + flate
         + "\nendstream";
}

// A one-page Letter PDF whose page is covered by the image XObject PICTURE.
QByteArray letterPageOf(const QByteArray& picture)
{
    return pictureDocument({612, 792}, "q 612 0 0 792 0 0 cm /Im1 Do Q", picture);
}

} // namespace

QByteArray jbig2Bomb(int side)
{
    return letterPageOf(jbig2Image(side, jbig2Stream(side, true)));
}

QByteArray flateBomb()
{
    // Built once per process, since deflating over a gigabyte of zeros is slow.
    static const QByteArray bomb = [] {
        constexpr int side = 100000;
        // The first layer is deflated as it goes, a mebibyte of zeros at a time.
        z_stream stream{};
        deflateInit(&stream, 9);
        const QByteArray zeros(1 << 20, '\0');
        QByteArray layer;
        char out[65536];
        // One bit per pixel: 100000 x 100000 / 8 is 1,250,000,000 zero bytes. They are fed from
        // one reused mebibyte, so the full picture never sits in memory.
        qint64 left = qint64(side) * side / 8;
        for (int flush = Z_NO_FLUSH; flush != Z_FINISH;) {
            const qint64 now = std::min<qint64>(left, zeros.size());
            left -= now;
            // The last chunk carries Z_FINISH, which also ends the outer loop once its output is
            // drained.
            flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
            stream.avail_in = uInt(now);
            // A full output buffer may mean output is still pending, so deflate is called again
            // until the buffer is left partly empty.
            do {
                stream.next_out = reinterpret_cast<Bytef*>(out);
                stream.avail_out = sizeof out;
                deflate(&stream, flush);
                layer.append(out, qsizetype(sizeof out - stream.avail_out));
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
        // qCompress puts a length before the zlib stream.
        const QByteArray flate = qCompress(qCompress(layer, 9).mid(4), 9).mid(4);
        return letterPageOf(imageObject(
            side, side, "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter [/FlateDecode /FlateDecode /FlateDecode]",
            flate));
    }();
    return bomb;
}

QByteArray jbig2TextWithoutGlobals(bool missing)
{
    constexpr int side = 64;
    // An immediate text region over the whole page (region information, Huffman-coded flags and
    // tables, one instance) drawing with the symbols of segment 0, the dictionary in the globals.
    const QByteArray region = u32(side) + u32(side) + u32(0) + u32(0) + QByteArray(1, '\0') + QByteArray("\x00\x01", 2)
                            + QByteArray(2, '\0') + u32(1) + QByteArray(8, '\0');
    // The region refers to segment 0, which this stream does not hold.
    const QByteArray jbig2 = jbig2Segment(1, 48, jbig2PageInformation(side)) + jbig2Segment(2, 6, region, {0});
    return pictureDocument({200, 200}, "q 200 0 0 200 0 0 cm /Im1 Do Q",
                           "<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray "
                           "/BitsPerComponent 1 /Filter /JBIG2Decode /DecodeParms << /JBIG2Globals "
                               + QByteArray(missing ? "9 0 R" : "6 0 R") + " >> /Length "
                               + QByteArray::number(jbig2.size()) + " >>\nstream\n" + jbig2 + "\nendstream",
                           {"<< /Length 0 >>\nstream\n\nendstream"});
}

QByteArray jbig2Pictures(const Jbig2Pictures& pictures)
{
    QByteArray content = "BT /F1 24 Tf 72 720 Td (Heading) Tj ET";
    QByteArray names;
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        {},
        {},
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    // One image stream is built, and the same bytes are appended once per picture as separate
    // objects.
    const QByteArray image = jbig2Image(pictures.side, jbig2Stream(pictures.side, pictures.pageInformation));
    for (int i = 0; i < pictures.count; ++i) {
        const QByteArray name = "/Im" + QByteArray::number(i);
        content += " q " + pictures.placement + " cm " + name + " Do Q";
        // Pictures take objects 6 onward under /Im0, /Im1 and so on; object 5 is the font.
        names += name + " " + QByteArray::number(objects.size() + 1) + " 0 R ";
        objects.append(image);
    }
    // The page and content objects are filled in last, once the names and drawing commands for
    // every picture are known.
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
                 "/XObject << " + names + ">> >> /Contents 4 0 R >>";
    objects[3] = "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    return handWritten(objects);
}

} // namespace PdfFixture

#include "support/PdfFixture.h"

#include "support/Command.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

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
    runTool("qpdf", QStringList{source} + options + QStringList{target});
    QFile file(target);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QPageLayout layoutFor(QSizeF points)
{
    return QPageLayout(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch),
                       QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

} // namespace

QByteArray document(const QList<Page>& pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageLayout(layoutFor(pages.value(0).points));
        QPainter painter(&writer);
        for (qsizetype i = 0; i < pages.size(); ++i) {
            const Page& page = pages[i];
            if (i > 0) {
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
    return throughQpdf(pdf, {"--encrypt", userPassword, ownerPassword, "256", "--"});
}

QByteArray rotated(const QByteArray& pdf, int degrees)
{
    return throughQpdf(pdf, {QString("--rotate=+%1").arg(degrees)});
}

} // namespace PdfFixture

// Importing one 20-page PDF: DeckImporter::load (pages drawn by the PDF worker, fitted into
// 1920 x 1080, normalised to PNG) against poppler's own pdftoppm writing PNGs of the same file at
// the same pixel size as the importer's slides, in the same run. Prints both times and their
// ratio. A one-page import shows what starting a worker per import costs. A page that is one
// large JPEG 2000 photograph (made by openjpeg's opj_compress) shows what judging its picture costs
// beside drawing it: the importer's processor time (its own and its worker's) against
// pdftoppm's, and their wall times. A page of 1,000 broken pictures shows how soon it is refused.
#include "WickCore/Import/DeckImporter.h"

#include "BenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace {

QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// PAGES pages of a typical exported talk, written to NAME.
QString talk(const QString& name, int pages)
{
    const QString file = QDir(workDir().path()).filePath(name);
    wick::bench::writeTalk(file, pages);
    return file;
}

// Twenty pages of the talk. (Twenty 16:9 pages at 1920 x 1080 would exceed the importer's
// 32,000,000-pixel budget; 4:3 pages come to 1440 x 1080 each.)
QString twentyPages()
{
    static const QString path = talk("talk.pdf", 20);
    return path;
}

// The talk's first page alone.
QString onePage()
{
    static const QString path = talk("one.pdf", 1);
    return path;
}

// The pixel size of the importer's slides for the talk (1440 x 1080), which pdftoppm is given.
QSize importedPageSize()
{
    static const QSize size = [] {
        const wick::ImportResult result = wick::DeckImporter::load(twentyPages());
        return QSize(int(result.slides.value(0).width), int(result.slides.value(0).height));
    }();
    return size;
}

void runPdftoppm(const QString& pdf)
{
    const QSize size = importedPageSize();
    QProcess::execute("pdftoppm", {"-png", "-scale-to-x", QString::number(size.width()), "-scale-to-y",
                                   QString::number(size.height()), pdf, QDir(workDir().path()).filePath("page")});
}

void DeckImporterLoad(benchmark::State& state, QString (*document)())
{
    const QString pdf = document();
    for (auto _ : state) {
        const wick::ImportResult result = wick::DeckImporter::load(pdf);
        benchmark::DoNotOptimize(result.slides.size());
    }
}
BENCHMARK_CAPTURE(DeckImporterLoad, onePage, onePage)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(DeckImporterLoad, twentyPages, twentyPages)->Unit(benchmark::kMillisecond)->Iterations(3);

void Pdftoppm(benchmark::State& state)
{
    const QString pdf = twentyPages();
    importedPageSize();
    for (auto _ : state)
        runPdftoppm(pdf);
}
BENCHMARK(Pdftoppm)->Unit(benchmark::kMillisecond)->Iterations(3);

// A PDF written object by object (OBJECTS are the bodies of objects 1, 2, ...), to PATH.
void writePdf(const QString& path, const QList<QByteArray>& objects)
{
    QByteArray pdf = "%PDF-1.5\n";
    QByteArray table;
    for (qsizetype number = 1; number <= objects.size(); ++number) {
        table += QByteArray::number(pdf.size()).rightJustified(10, '0') + " 00000 n \n";
        pdf += QByteArray::number(number) + " 0 obj\n" + objects[number - 1] + "\nendobj\n";
    }
    const QByteArray count = QByteArray::number(objects.size() + 1);
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + count + "\n0000000000 65535 f \n" + table + "trailer\n<< /Size " + count
         + " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(pdf);
}

// One 4:3 page of 960 x 720 points drawing CONTENT, with PICTURE as its /Im1.
void writePicturePage(const QString& path, const QByteArray& content, const QByteArray& picture)
{
    writePdf(path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 960 720] /Resources << /XObject << /Im1 5 0 R >> >> "
                    "/Contents 4 0 R >>",
                    "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
                    picture});
}

QByteArray imageXObject(int width, int height, const QByteArray& entries, const QByteArray& data)
{
    return "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(width) + " /Height "
         + QByteArray::number(height) + " " + entries + " /Length " + QByteArray::number(data.size())
         + " >>\nstream\n" + data + "\nendstream";
}

// A page covered by one photograph of 4000 x 3000 pixels (a gradient under fine noise) coded by
// opj_compress at a twentieth of its size, as a JPEG 2000 codestream.
QString largeJpeg2000()
{
    static const QString path = [] {
        const QString folder = workDir().path();
        QImage photograph(4000, 3000, QImage::Format_RGB888);
        QRandomGenerator random(49);
        for (int y = 0; y < photograph.height(); ++y) {
            uchar* row = photograph.scanLine(y);
            for (int x = 0; x < photograph.width(); ++x) {
                const int noise = int(random.bounded(24));
                row[3 * x] = uchar((x * 200 / 4000) + noise);
                row[3 * x + 1] = uchar((y * 200 / 3000) + noise);
                row[3 * x + 2] = uchar(((x + y) * 100 / 7000) + noise);
            }
        }
        const QString source = QDir(folder).filePath("photograph.ppm");
        const QString coded = QDir(folder).filePath("photograph.j2k");
        photograph.save(source);
        QProcess::execute("opj_compress", {"-i", source, "-o", coded, "-r", "20"});
        QFile file(coded);
        file.open(QIODevice::ReadOnly);
        const QString pdf = QDir(folder).filePath("photograph.pdf");
        writePicturePage(pdf, "q 960 0 0 720 0 0 cm /Im1 Do Q",
                         imageXObject(4000, 3000, "/Filter /JPXDecode", file.readAll()));
        return pdf;
    }();
    return path;
}

// A page that draws 1,000 grey pictures of 4096 x 4096 (of stripes, a few kilobytes each), each an
// object of its own whose Flate stream is cut at 30 %.
QString brokenPictures()
{
    static const QString path = [] {
        QByteArray samples(4096 * 4096, '\0');
        for (int i = 0; i < samples.size(); ++i)
            samples[i] = char(i / 4096 % 64 * 3);
        const QByteArray whole = qCompress(samples, 9).mid(4);
        const QByteArray picture = imageXObject(4096, 4096, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                                                whole.first(whole.size() * 3 / 10));
        QByteArray content;
        QByteArray names;
        QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     {}, {}};
        for (int i = 0; i < 1000; ++i) {
            const QByteArray name = "/Im" + QByteArray::number(i);
            content += "q 30 0 0 30 " + QByteArray::number(i % 32 * 30) + " " + QByteArray::number(i / 32 * 22)
                     + " cm " + name + " Do Q\n";
            names += name + " " + QByteArray::number(objects.size() + 1) + " 0 R ";
            objects.append(picture);
        }
        objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 960 720] /Resources << /XObject << " + names
                   + ">> >> /Contents 4 0 R >>";
        objects[3] = "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
        const QString pdf = QDir(workDir().path()).filePath("broken.pdf");
        writePdf(pdf, objects);
        return pdf;
    }();
    return path;
}

// pdftoppm writing PNG (as the importer does), or PPM (drawing, and almost nothing to write).
void runPdftoppmAt(const QString& pdf, QSize size, bool png = true)
{
    const QStringList arguments = {"-scale-to-x", QString::number(size.width()), "-scale-to-y",
                                   QString::number(size.height()), pdf, QDir(workDir().path()).filePath("page")};
    QProcess::execute("pdftoppm", png ? QStringList{"-png"} + arguments : arguments);
}

// The import of PDF, refused or not.
void importOrRefusal(const QString& pdf)
{
    try {
        wick::DeckImporter::load(pdf);
    } catch (const std::exception&) {
    }
}

void DeckImporterRefusal(benchmark::State& state)
{
    const QString pdf = brokenPictures();
    for (auto _ : state)
        importOrRefusal(pdf);
}
BENCHMARK(DeckImporterRefusal)->Name("DeckImporterLoad/thousandBrokenPictures")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(DeckImporterLoad, largeJpeg2000, largeJpeg2000)->Unit(benchmark::kMillisecond)->Iterations(3);

double secondsOf(const std::function<void()>& run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Three runs of each, taken in turns at the same output size; the best of each is compared.
    const QString pdf = twentyPages();
    const QSize size = importedPageSize();
    double ours = 1e9;
    double peer = 1e9;
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, secondsOf([&] { wick::DeckImporter::load(pdf); }));
        peer = std::min(peer, secondsOf([&] { runPdftoppm(pdf); }));
    }
    std::printf("20-page PDF at %dx%d pixels a page, best of 3: DeckImporter.load %.3f s, pdftoppm -png %.3f s, "
                "ratio %.2f (ours / pdftoppm)\n",
                size.width(), size.height(), ours, peer, ours / peer);

    // The photograph's page at the importer's size (1440 x 1080): processor time of this process
    // and of the children it waited for (the worker, pdftoppm), and wall time, best of 3 each.
    const QString photograph = largeJpeg2000();
    double oursCpu = 1e9;
    double peerCpu = 1e9;
    double ppmCpu = 1e9;
    double oursWall = 1e9;
    double peerWall = 1e9;
    qsizetype slides = 0;
    for (int round = 0; round < 3; ++round) {
        const double selfBefore = wick::bench::cpuSeconds(RUSAGE_SELF);
        const double childrenBefore = wick::bench::cpuSeconds(RUSAGE_CHILDREN);
        oursWall = std::min(oursWall, secondsOf([&] { slides = wick::DeckImporter::load(photograph).slides.size(); }));
        const double childrenBetween = wick::bench::cpuSeconds(RUSAGE_CHILDREN);
        oursCpu = std::min(oursCpu, wick::bench::cpuSeconds(RUSAGE_SELF) - selfBefore + childrenBetween - childrenBefore);
        peerWall = std::min(peerWall, secondsOf([&] { runPdftoppmAt(photograph, size); }));
        const double childrenAfterPng = wick::bench::cpuSeconds(RUSAGE_CHILDREN);
        peerCpu = std::min(peerCpu, childrenAfterPng - childrenBetween);
        runPdftoppmAt(photograph, size, false);
        ppmCpu = std::min(ppmCpu, wick::bench::cpuSeconds(RUSAGE_CHILDREN) - childrenAfterPng);
    }
    std::printf("one page of a 4000x3000 JPEG 2000 photograph at %dx%d (%d slide), best of 3: DeckImporter.load "
                "%.3f CPU-s (%.3f s), pdftoppm -png %.3f CPU-s (%.3f s), pdftoppm (PPM) %.3f CPU-s; CPU ratio %.2f, "
                "wall ratio %.2f (ours / pdftoppm -png), CPU ratio %.2f (ours / pdftoppm PPM)\n",
                size.width(), size.height(), int(slides), oursCpu, oursWall, peerCpu, peerWall, ppmCpu,
                oursCpu / peerCpu, oursWall / peerWall, oursCpu / ppmCpu);

    const double refusal = secondsOf([] { importOrRefusal(brokenPictures()); });
    std::printf("one page of 1,000 pictures cut at 30 %%: refused after %.3f s\n", refusal);
    return 0;
}

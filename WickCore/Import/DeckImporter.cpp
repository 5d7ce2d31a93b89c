#include "WickCore/Import/DeckImporter.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Imaging/PdfDocument.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Import/PowerPointImporter.h"
#include "WickCore/Import/Rasterizer.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cmath>
#include <exception>
#include <future>
#include <sys/stat.h>

namespace wick::DeckImporter {

namespace {

[[noreturn]] void fail(const char* sentence)
{
    throw WickError::invalid(QString::fromUtf8(sentence));
}

CompatibilityIssue deckBlocker(const char* code, const char* message)
{
    return CompatibilityIssue{QString::fromLatin1(code), QStringLiteral("deck"), QString::fromUtf8(message),
                              CompatibilityIssue::Severity::blocker};
}

// The chosen file's bytes, at most LIMIT of them however the file changes after its size was
// checked. A link the operator chose is followed to its file; the read itself never follows one.
QByteArray readChosenFile(const QString& path, qint64 limit)
{
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.canonicalFilePath() : path;
    const platform::FileDescriptor file = platform::openRegularFile(target.isEmpty() ? path : target);
    return platform::readBounded(file.get(), info.fileName(), limit);
}

Slide pictureSlide(QString title, Rasterizer::NormalizedImage picture)
{
    return Slide{platform::Uuid::random(), std::move(title), QString(), std::move(picture.png),
                 double(picture.width), double(picture.height), {}, false};
}

ImportResult stillImage(const QString& path, const QString& name)
{
    const QByteArray bytes = readChosenFile(path, maxFileBytes);
    Rasterizer::NormalizedImage picture = Rasterizer::normalizeImageMeasured(bytes);
    return ImportResult{name, QStringLiteral("Static image"), {pictureSlide(name, std::move(picture))}, {}};
}

// The refusal of page INDEX (from 0) of COUNT: the sentence for a page that cannot be drawn, and
// which page it is, in the operator's numbering, so the page can be exported again.
WickError pageNotDrawn(int index, int count)
{
    return WickError::invalid(QStringLiteral("PDF page rendering failed. Page %1 of %2 could not be drawn.")
                                 .arg(index + 1)
                                 .arg(count));
}

// Pages are opened and drawn by the PDF worker; a worker that breaks its memory or time limit,
// dies or answers out of form fails the import as a page that cannot be drawn (the page it was
// asked about), and what it gave before is dropped with the rest.
ImportResult pdf(const QString& path, const QString& name, const QString& baseName)
try {
    std::optional<platform::PdfDocument> document = platform::PdfDocument::open(readChosenFile(path, maxFileBytes));
    if (!document || document->pageCount() < 1 || document->pageCount() > maxPdfPages)
        fail("PDF must be unencrypted and contain 1–50 pages.");

    QList<Slide> slides;
    qint64 pixels = 0;
    // Each page is normalised while the worker draws the next one. What the import gives, and the
    // first failure it reports, are those of drawing and normalising page after page: a page's
    // own failures are looked at only once every earlier page has passed.
    std::future<Rasterizer::NormalizedImage> previous;
    auto settlePrevious = [&] {
        if (!previous.valid())
            return;
        Rasterizer::NormalizedImage picture = previous.get();
        pixels += qint64(picture.width) * picture.height;
        if (pixels > maxPdfPixels)
            fail("PDF exceeds prototype decoded-pixel budget.");
        slides.append(pictureSlide(baseName + QString::fromUtf8(" · ") + QString::number(slides.size() + 1),
                                   std::move(picture)));
    };
    for (int index = 0; index < document->pageCount(); ++index) {
        std::optional<QImage> page;
        std::exception_ptr pageFailure;
        try {
            const std::optional<QSizeF> size = document->pageSize(index);
            if (!size)
                fail("Missing PDF page.");
            const double width = size->width();
            const double height = size->height();
            if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
                fail("Invalid PDF page dimensions.");
            // Fitted into 1920 x 1080, small pages enlarged; one pixel per scaled point.
            const double scale = std::min(pdfFitHeight / height, pdfFitWidth / width);
            const QSize target(std::max(1, int(std::lround(width * scale))),
                               std::max(1, int(std::lround(height * scale))));
            page = document->render(index, target);
            if (!page)
                throw pageNotDrawn(index, document->pageCount());
        } catch (const platform::PdfWorkerFailure&) {
            pageFailure = std::make_exception_ptr(pageNotDrawn(index, document->pageCount()));
        } catch (...) {
            pageFailure = std::current_exception();
        }
        settlePrevious();
        if (pageFailure)
            std::rethrow_exception(pageFailure);
        previous = std::async(std::launch::async, [picture = std::move(*page)] {
            return Rasterizer::normalizePicture(picture);
        });
    }
    settlePrevious();
    return ImportResult{name, QStringLiteral("Static PDF pages"), std::move(slides), {}};
} catch (const platform::PdfWorkerFailure&) {
    fail("PDF page rendering failed.");
}

} // namespace

ImportResult load(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (path.isEmpty() || ::stat(native.constData(), &info) != 0) {
        const int error = errno;
        if (path.isEmpty() || error == ENOENT || error == ENOTDIR)
            fail("Selected file does not exist.");
        throw FileSystemError(QFileInfo(path).fileName(), QStringLiteral("read"), error);
    }

    const QFileInfo file(path);
    const QString name = file.fileName();
    const QString extension = file.suffix().toLower();

    if (extension == u"key")
        return ImportResult{name, QStringLiteral("Keynote"), {},
                            {deckBlocker("keynote-unimplemented",
                                         "Independent Keynote parsing and animation playback are not implemented. "
                                         "No thumbnail or static conversion is substituted.")}};

    if (info.st_size < 1 || info.st_size > maxFileBytes)
        fail("File must be between 1 byte and 128 MiB.");

    static const QSet<QString> stills = {"png", "jpg", "jpeg", "heic", "heif", "tif", "tiff", "webp"};
    if (extension == u"pptx")
        return powerPoint(path);
    if (extension == u"ppt" || extension == u"pptm" || extension == u"ppsm")
        return ImportResult{name, QStringLiteral("PowerPoint"), {},
                            {deckBlocker("unsupported-format",
                                         "Legacy and macro-enabled PowerPoint files are not supported. "
                                         "Active content is never executed.")}};
    if (extension == u"pdf")
        return pdf(path, name, file.completeBaseName());
    if (stills.contains(extension))
        return stillImage(path, name);
    fail("Choose a supported still image, PDF, PowerPoint or Keynote file. Animated image formats are not "
         "silently flattened.");
}

ImportResult powerPoint(const QString& path)
{
    return PowerPointImporter::load(path);
}

} // namespace wick::DeckImporter

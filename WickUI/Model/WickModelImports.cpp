// Imports of the application model: batches of files and links, all or nothing.
#include "WickUI/Model/WickModel.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/Coroutines.h"
#include "WickCore/Import/DeckImporter.h"
#include "WickCore/Import/TimelineImport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace wick {

using platform::Uuid;

namespace {

const QStringList kMovieExtensions{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v")};

// The extension that decides how a file is read: what follows the last "." of the name, lower
// case; none for a name without one or whose only "." leads it (".mov").
QString extensionOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return QString();
    return name.mid(dot + 1).toLower();
}

ImportResult reportOf(const TimelineSection& section)
{
    ImportResult report;
    report.sourceName = section.title;
    report.format = section.format;
    for (const TimelineItem& item : section.items) {
        report.slides.append(item.slide);
        report.issues.append(item.slide.issues);
    }
    return report;
}

struct Batch {
    QList<TimelineSection> sections;
    QList<ImportResult> reports;
};

void removeCopies(const QList<TimelineSection>& sections, const QString& media)
{
    for (const TimelineSection& section : sections) {
        for (const TimelineItem& item : section.items) {
            if (item.video && TimelineDocument::validMediaFilename(item.video->filename))
                QFile::remove(QDir(media).filePath(item.video->filename));
        }
    }
}

// Reads every source in order, stopping at the first failure, whose copies are removed before
// the failure is passed on.
Batch readBatch(const QList<QUrl>& urls, const QString& media)
{
    Batch batch;
    try {
        for (const QUrl& url : urls) {
            if (!url.isLocalFile()) {
                const TimelineSection deck = TimelineImport::googleLink(url.toString());
                batch.sections.append(deck);
                batch.reports.append(reportOf(deck));
                continue;
            }
            const QString path = url.toLocalFile();
            if (kMovieExtensions.contains(extensionOf(path))) {
                const TimelineSection deck = TimelineImport::videoBlocking(path, media);
                batch.sections.append(deck);
                batch.reports.append(reportOf(deck));
                continue;
            }
            const ImportResult result = DeckImporter::load(path);
            batch.sections.append(TimelineImport::section(result));
            batch.reports.append(result);
        }
    } catch (...) {
        removeCopies(batch.sections, media);
        throw;
    }
    return batch;
}

} // namespace

void WickModel::chooseFile()
{
    if (working())
        return;
    if (const auto files = m_services.panels->chooseFiles()) {
        QList<QUrl> urls;
        for (const QString& file : *files)
            urls.append(QUrl::fromLocalFile(file));
        importURLs(urls, m_insertion);
    }
}

void WickModel::importURLs(const QList<QUrl>& urls, const TimelineInsertion& place)
{
    if (working() || urls.isEmpty())
        return;
    if (urls.size() > maximumBatch) {
        setError(QStringLiteral("Drop at most 32 sources in one batch."));
        return;
    }
    setImporting(true);
    importBatch(urls, m_mediaDirectory, place);
}

QCoro::Task<void> WickModel::importBatch(QList<QUrl> urls, QString media, TimelineInsertion place)
{
    const LifeRef life = m_life;
    std::optional<Batch> batch;
    QString failure;
    try {
        auto work = [urls, media] { return readBatch(urls, media); };
        batch = co_await platform::runOnThreadPool(std::move(work));
    } catch (const OperatorError& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (life.expired()) {
        if (batch)
            removeCopies(batch->sections, media);
        co_return;
    }
    setImporting(false);
    if (!batch) {
        setError(failure);
        setStatus(QStringLiteral("Import rejected. No items were partially inserted."));
        co_return;
    }
    try {
        accept(batch->sections, place);
    } catch (const OperatorError& error) {
        removeCopies(batch->sections, media);
        setError(error.description());
        co_return;
    }
    setReports(batch->reports);
}

} // namespace wick

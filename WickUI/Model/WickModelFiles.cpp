// New, Open and Save of the application model, and the Google copies that arrive as decks.
#include "WickUI/Model/WickModel.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/Coroutines.h"
#include "Platform/Threads/WorkPool.h"
#include "WickCore/Package/TimelinePackage.h"
#include "WickUI/Model/SessionFolder.h"

#include <QDir>
#include <cstring>
#include <QFileInfo>
#include <utility>

namespace wick {

using platform::Uuid;

namespace {

// NAME_MAX of the file systems the packages are written to.
constexpr qsizetype kLargestNameBytes = 255;

} // namespace

QString WickModel::proposedPackageName(const QString& title)
{
    QString stem = title;
    stem.replace(QLatin1Char('/'), QLatin1Char('-'));
    stem.remove(QChar(u'\0'));
    const QString suffix = QStringLiteral(".") + TimelinePackage::kPackageExtension;
    const qsizetype room = kLargestNameBytes - suffix.toUtf8().size();
    // Cut whole characters until the name fits in bytes.
    while (stem.toUtf8().size() > room) {
        qsizetype cut = stem.size() - 1;
        if (cut > 0 && stem.at(cut).isLowSurrogate())
            --cut;
        stem.truncate(cut);
    }
    return stem + suffix;
}

QString WickModel::saveFailureSentence(const std::exception_ptr& failure, const TimelineDocument& document,
                                       const QString& target)
{
    try {
        std::rethrow_exception(failure);
    } catch (const FileSystemError& error) {
        // The file system names the file it failed on: inside a package that is a movie copy
        // named by its UUID, or a file of the package's own, neither of which the operator knows.
        const QString package = QFileInfo(target).fileName();
        const QString reason = QString::fromLocal8Bit(std::strerror(error.errorNumber()));
        QString movie;
        document.forEachItem([&](const TimelineItem& item) {
            if (movie.isEmpty() && item.video && error.fileName() == item.video->filename)
                movie = item.title();
        });
        if (!movie.isEmpty())
            return QStringLiteral("%1 was not saved: the movie \u201C%2\u201D could not be copied into it (%3).")
                .arg(package, movie, reason);
        return QStringLiteral("%1 was not saved: writing it failed (%2).").arg(package, reason);
    } catch (...) {
        return failureSentence(std::current_exception());
    }
}

void WickModel::newTimeline()
{
    if (working())
        return;
    disable();
    setShow(MagneticTimeline(TimelineDocument(QStringLiteral("Untitled event"), {})));
    setProjectURL(std::nullopt);
    setDirty(false);
    setInsertion(TimelineInsertion::end());
    setReports({});
    setPendingGoogleSection(std::nullopt);
    setPendingGoogleItem(std::nullopt);
    pruneMedia();
    setStatus(QStringLiteral("Empty timeline. Output disabled; drop files to build your event."));
    emit timelineReplaced();
}

void WickModel::chooseOpen()
{
    if (working())
        return;
    if (const auto package = showingPanel([&] { return m_services.panels->choosePackageToOpen(); }))
        open(*package);
}

void WickModel::open(const QString& package)
{
    startOpen(package, false);
}

void WickModel::openFromOutside(const QString& package)
{
    startOpen(package, true);
}

void WickModel::outsideOpenDeclined(const QString& package)
{
    const QString pending = pendingOutputSentence();
    setStatus(QStringLiteral("%1 was not opened. Output unchanged.").arg(QFileInfo(package).fileName())
              + (pending.isEmpty() ? QString() : QStringLiteral(" ") + pending));
}

void WickModel::outsideOpenRefused(const QString& name, const QString& why, const QString& after)
{
    setStatus(QStringLiteral("Could not open %1. %2 Current timeline and output were retained.").arg(name, why) + after);
}

void WickModel::startOpen(const QString& package, bool fromOutside)
{
    if (working())
        return;
    // The operator's own Open leaves pending transport work alone until the package has loaded:
    // a refused package changes nothing, and a loaded one disables the output, which cancels it.
    // A request from outside was answered on words that said the Take or the advance is
    // cancelled: it is, now, so that nothing comes on air while the package is read.
    QString cancelled;
    if (fromOutside) {
        if (m_pendingTake)
            cancelled = QStringLiteral(" The Take of %1 was cancelled.").arg(*m_pendingTake);
        else if (timingArmed())
            cancelled = QStringLiteral(" Automatic advancement was cancelled.");
        if (!cancelled.isEmpty())
            cancelTransport();
    }
    setImporting(true);
    openPackage(package, fromOutside, cancelled);
}

QCoro::Task<void> WickModel::openPackage(QString package, bool fromOutside, QString cancelled)
{
    const LifeRef life = m_life;
    const QString fresh = freshMediaDirectory();
    std::optional<MagneticTimeline> opened;
    QString failure;
    try {
        // The timeline is built from the document on the pool too, so a refusal leaves the
        // output, the show and the session folder as they were, and the fresh copies go.
        auto work = [package, fresh] {
            try {
                SessionFolder::claim(fresh);
                return MagneticTimeline(TimelinePackage::loadSession(package, fresh));
            } catch (...) {
                SessionFolder::remove(fresh);
                throw;
            }
        };
        opened = co_await platform::runOnThreadPool(std::move(work));
    } catch (...) {
        failure = failureSentence(std::current_exception());    }
    if (life.expired()) {
        SessionFolder::remove(fresh);
        co_return;
    }
    setImporting(false);
    if (!opened) {
        if (fromOutside) {
            outsideOpenRefused(QFileInfo(package).fileName(), failure, cancelled);
        } else {
            setError(failure, QFileInfo(package).fileName());
            setStatus(QStringLiteral("Open failed. Current timeline and output were retained."));
        }
        co_return;
    }
    disable();
    const QString previous = m_mediaDirectory;
    const bool ownedPrevious = m_ownsSessionFolder;
    // The new folder first: the opened timeline's Preview movie is prepared ahead from it, and
    // nothing prepared from the old folder is kept.
    dropPreviewMovie();
    m_mediaDirectory = fresh;
    m_ownsSessionFolder = true;
    MagneticTimeline replaced = std::exchange(m_show, std::move(*opened));
    showMutated();
    setProjectURL(package);
    setDirty(false);
    setInsertion(TimelineInsertion::end());
    setPendingGoogleSection(std::nullopt);
    setPendingGoogleItem(std::nullopt);
    setReports({});
    setStatus(QStringLiteral("Timeline opened. Output is disabled; nothing resumes automatically."));
    discardInBackground(std::move(replaced), previous, ownedPrevious);
    emit timelineReplaced();
}

void WickModel::discardInBackground(MagneticTimeline show, const QString& media, bool ownsSessionFolder)
{
    // The old media folder leaves its place at once, so nothing finds it there any more; its
    // movies (up to 1 GiB) are deleted on the pool, and the old show's pictures (up to 64 MiB)
    // freed there, neither on the main thread.
    QString doomed = media;
    const QFileInfo folder(media);
    if (folder.exists()) {
        const QString aside = QDir(folder.path())
                                  .filePath(QStringLiteral(".%1-removed-%2").arg(folder.fileName(), Uuid::random().text()));
        if (QDir().rename(media, aside))
            doomed = aside;
    }
    // The session folder around it goes too once empty, when this model made it.
    const QString session = ownsSessionFolder ? folder.path() : QString();
    auto work = [show = std::optional(std::move(show)), doomed, session]() mutable {
        show.reset();
        QDir(doomed).removeRecursively();
        if (!session.isEmpty())
            SessionFolder::close(session);
    };
    platform::workPool().start(std::move(work));
}

void WickModel::chooseSave(std::function<void(bool)> completion)
{
    if (working()) {
        if (completion)
            completion(false);
        return;
    }
    const auto target = showingPanel(
        [&] { return m_services.panels->choosePackageToSave(proposedPackageName(m_show.document().title)); });
    if (!target) {
        if (completion)
            completion(false);
        return;
    }
    save(*target, std::move(completion));
}

void WickModel::save(const QString& target, std::function<void(bool)> completion)
{
    if (working()) {
        if (completion)
            completion(false);
        return;
    }
    setSaving(true);
    savePackage(target, std::move(completion));
}

QCoro::Task<void> WickModel::savePackage(QString target, std::function<void(bool)> completion)
{
    const LifeRef life = m_life;
    std::optional<QString> failure;
    const TimelineDocument document = m_show.document();
    try {
        auto work = [document, media = m_mediaDirectory, target] { TimelinePackage::save(document, media, target); };
        co_await platform::runOnThreadPool(std::move(work));
    } catch (...) {
        failure = saveFailureSentence(std::current_exception(), document, target);
    }
    if (life.expired())
        co_return;
    setSaving(false);
    if (failure) {
        // The status line must not go on saying what the last save did.
        setStatus(m_dirty ? QStringLiteral("Save failed. Changes are not saved; output unchanged.")
                          : QStringLiteral("Save failed. Output unchanged."));
        // The alert names the package the operator chose, never a file inside it.
        setError(*failure, QFileInfo(target).fileName());
        if (completion)
            completion(false);
        co_return;
    }
    setProjectURL(target);
    setDirty(false);
    setStatus(QStringLiteral("Timeline saved with its media. Output activation was not saved."));
    if (completion)
        completion(true);
}

void WickModel::offlineSlides(const QList<Slide>& slides)
{
    // Pages without their manifest cannot wait for a placeholder: while busy they are dropped,
    // without an alert.
    if (working())
        return;
    QList<TimelineItem> items;
    for (const Slide& slide : slides)
        items.append(TimelineItem(slide, TimelineItem::Kind::slide, QStringLiteral("Google offline copy"),
                                  TimelineAdvance::manual(), VideoEnding::hold));
    accept({TimelineSection(Uuid::random(), QStringLiteral("Google offline copy"),
                            QStringLiteral("Google Slides \u00B7 static snapshot"), items, false)},
           m_insertion);
    setStatus(QStringLiteral("Google snapshot inserted as editable timeline slides. Current output is unchanged."));
}

void WickModel::offlineSnapshot(const GoogleSnapshot& manifest, const QList<Slide>& slides)
{
    if (working())
        throw WickError(QStringLiteral("Finish the current timeline operation before loading a Google copy."));
    const QString deckID = manifest.deck.rawValue();
    QList<TimelineItem> items;
    for (const Slide& slide : slides)
        items.append(TimelineItem(slide, TimelineItem::Kind::slide, manifest.title, TimelineAdvance::manual(),
                                  VideoEnding::hold));
    const TimelineSection deck(Uuid::random(), manifest.title, QStringLiteral("Google Slides \u00B7 static snapshot"),
                               items, false, deckID);
    const QString inserted =
        QStringLiteral("Google snapshot inserted as editable timeline slides. Current output is unchanged.");
    if (m_pendingGoogleSection) {
        for (const TimelineSection& section : m_show.document().sections) {
            if (section.id == *m_pendingGoogleSection && section.googleDeckID == deckID) {
                const Uuid id = section.id;
                mutateShow([&](MagneticTimeline& show) { show.replacePendingGoogle(id, deck); });
                setPendingGoogleSection(std::nullopt);
                committed();
                setStatus(inserted);
                return;
            }
        }
    }
    if (m_pendingGoogleItem) {
        const Uuid pending = *m_pendingGoogleItem;
        bool matches = false;
        m_show.document().forEachItem([&](const TimelineItem& item) {
            matches = matches || (item.id() == pending && item.googleDeckID == deckID);
        });
        if (matches) {
            mutateShow([&](MagneticTimeline& show) { show.replacePendingGoogleItem(pending, deckID, items); });
            setPendingGoogleItem(std::nullopt);
            committed();
            setStatus(inserted);
            return;
        }
    }
    accept({deck}, m_insertion);
    setStatus(inserted);
}

} // namespace wick

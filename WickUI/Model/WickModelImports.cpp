// Imports of the application model: batches of files and links, all or nothing.
#include "WickUI/Model/WickModel.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/Threads/ClockDeadline.h"
#include "Platform/Threads/Coroutines.h"
#include "WickCore/Google/GoogleDeckID.h"
#include "WickCore/Import/DeckImporter.h"
#include "WickCore/Import/TimelineImport.h"
#include "WickUI/Model/SessionFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wick {

using platform::Uuid;

namespace {

// The lower-case extensions, without the dot, that extensionOf is compared against: movies are
// copied into the media folder, shortcuts are read for a Google Slides link, and any other local
// file goes to the deck importer.
const QStringList kMovieExtensions{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v")};
const QStringList kShortcutExtensions{QStringLiteral("gslides"), QStringLiteral("webloc"), QStringLiteral("url")};
// Raised both for a file over the cap and for anything that is not a regular file, so a directory
// or device named like a shortcut gets this sentence too.
const QString kTooLarge = QStringLiteral("Google shortcut file is too large.");
const QString kNoLink = QStringLiteral("This shortcut does not contain a supported Google Slides link.");

// The whole of a small regular file, opened without blocking (a named pipe or a device never
// holds the import) and read through a cap, since the file may grow after it was measured.
QByteArray readShortcut(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw FileSystemError(QFileInfo(path).fileName(), QStringLiteral("opened"), errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throw FileSystemError(QFileInfo(path).fileName(), QStringLiteral("read"), errno);
    if (!S_ISREG(status.st_mode) || status.st_size > WickModel::maximumShortcutBytes)
        throw WickError(kTooLarge);
    QByteArray bytes;
    char buffer[4096];
    // Reading goes on while the bytes are within the cap, so a file that grew past it stops after
    // at most one more buffer and is rejected just below; a read interrupted by a signal is
    // retried.
    while (bytes.size() <= WickModel::maximumShortcutBytes) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw FileSystemError(QFileInfo(path).fileName(), QStringLiteral("read"), errno);
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    if (bytes.size() > WickModel::maximumShortcutBytes)
        throw WickError(kTooLarge);
    return bytes;
}

// The "URL=" line of an Internet shortcut: the first line beginning exactly so, untrimmed.
std::optional<QString> urlLine(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    qsizetype start = 0;
    const auto lineEnd = [](QChar c) {
        const char16_t u = c.unicode();
        // Line feed, vertical tab, form feed, carriage return, next line and the line and
        // paragraph separators each end a line; a CR LF pair leaves an empty line between them,
        // which can never begin with "URL=".
        return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
    };
    // The <= lets a last line without a line end be checked, and an empty text still gives one
    // empty line; for "A\nURL=x" the loop checks "A", then "URL=x", and returns "x".
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && !lineEnd(text.at(end)))
            ++end;
        const QStringView line = QStringView(text).mid(start, end - start);
        if (line.startsWith(QLatin1String("URL=")))
            return line.mid(4).toString();
        start = end + 1;
    }
    return std::nullopt;
}


// The extension that decides how a file is read: what follows the last "." of the name, lower
// case; none for a name without one or whose only "." leads it (".mov").
QString extensionOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot is -1 without a "." and 0 for a leading one; "deck.key" gives "key", "Show.MP4" gives
    // "mp4", and "notes." gives an empty extension.
    if (dot <= 0)
        return QString();
    return name.mid(dot + 1).toLower();
}

// The decks of a batch, and the importer's results of the files the deck importer read.
struct Batch {
    // sections get one entry per source, in source order; reports only one per file the deck
    // importer read, so the two lists need not line up.
    QList<TimelineSection> sections;
    QList<ImportResult> reports;
};

// The name the operator knows SOURCE by: a file's own name, a link as it stands.
QString sourceName(const QUrl& url)
{
    return url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.toString();
}

// A source that could not be read: its failure, and which source it was.
struct SourceFailure {
    std::exception_ptr failure;
    QString source;
};

// Deletes the movie copies that the sections name inside MEDIA, skipping names
// TimelineDocument::validMediaFilename rejects; it runs when a batch is abandoned after a failed
// source, an expired model or a refused insertion.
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
// the failure is passed on. With CLAIM, the session folder around MEDIA is made and marked as
// this process's before the first movie is copied into it.
Batch readBatch(const QList<QUrl>& urls, const QString& media, bool claim)
{
    Batch batch;
    QUrl reading;
    try {
        for (const QUrl& url : urls) {
            reading = url;
            if (!url.isLocalFile()) {
                batch.sections.append(TimelineImport::googleLink(url.toString()));
                continue;
            }
            const QString path = url.toLocalFile();
            if (kShortcutExtensions.contains(extensionOf(path))) {
                batch.sections.append(TimelineImport::googleLink(WickModel::linkFile(path)));
                continue;
            }
            if (kMovieExtensions.contains(extensionOf(path))) {
                // The claim is made only before a movie, so a batch of decks and links alone never
                // creates the session folder.
                if (claim)
                    SessionFolder::claim(media);
                batch.sections.append(TimelineImport::videoBlocking(path, media));
                continue;
            }
            const ImportResult result = DeckImporter::load(path);
            batch.sections.append(TimelineImport::section(result));
            batch.reports.append(result);
        }
    } catch (...) {
        // The copies of the sources read before the failing one are removed, and the failure
        // travels on with the name of the source that was being read.
        removeCopies(batch.sections, media);
        throw SourceFailure{std::current_exception(), sourceName(reading)};
    }
    return batch;
}

} // namespace

// Each chosen path becomes a file URL, and a choice over maximumBatch is refused whole rather than
// cut short.
void WickModel::chooseFile()
{
    if (working())
        return;
    if (const auto files = showingPanel([&] { return m_services.panels->chooseFiles(); })) {
        QList<QUrl> urls;
        for (const QString& file : *files)
            urls.append(QUrl::fromLocalFile(file));
        // Nothing was dropped: the panel's own sentence.
        if (urls.size() > maximumBatch) {
            setError(QStringLiteral("Add at most 32 files at once."));
            return;
        }
        importURLs(urls, m_insertion);
    }
}

// Nothing happens while another operation runs or for an empty list; otherwise the model is marked
// importing and importBatch starts with the media folder and place fixed now.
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

// Reads the sources on the thread pool, then either reports the failure or inserts every section
// at once through accept; the settings after the await run only while life has not expired.
QCoro::Task<void> WickModel::importBatch(QList<QUrl> urls, QString media, TimelineInsertion place)
{
    const LifeRef life = m_life;
    std::optional<Batch> batch;
    QString failure;
    std::optional<QString> failedSource;
    try {
        auto work = [urls, media, claim = m_ownsSessionFolder] { return readBatch(urls, media, claim); };
        batch = co_await platform::runOnThreadPool(std::move(work));
    } catch (const SourceFailure& source) {
        failure = failureSentence(source.failure);
        failedSource = source.source;
    } catch (...) {
        failure = failureSentence(std::current_exception());
    }
    // With the model gone, the copies made for this batch are removed here, since nothing else
    // will refer to them.
    if (life.expired()) {
        if (batch)
            removeCopies(batch->sections, media);
        co_return;
    }
    setImporting(false);
    if (!batch) {
        // The source's sentence as it stands, with the name of the source it is about.
        setError(failure, failedSource);
        setStatus(QStringLiteral("Import rejected. No items were partially inserted."));
        co_return;
    }
    // If accept refuses the batch, its copies are removed and the refusal shown; reports and the
    // Google sheet are left alone.
    try {
        accept(batch->sections, place);
    } catch (const OperatorError& error) {
        removeCopies(batch->sections, media);
        setError(error.description());
        co_return;
    }
    setReports(batch->reports);
    // The first Google placeholder of the batch opens the sheet.
    for (const TimelineSection& deck : batch->sections) {
        if (!deck.googleDeckID)
            continue;
        if (deck.items.isEmpty())
            break;
        const Uuid first = deck.items.first().id();
        for (const TimelineSection& section : m_show.document().sections) {
            const bool holds = std::any_of(section.items.begin(), section.items.end(),
                                           [&](const TimelineItem& item) { return item.id() == first; });
            if (!holds)
                continue;
            if (section.id == deck.id)
                prepareGoogle(section);
            else
                prepareGoogleItem(deck.items.first());
            co_return;
        }
        prepareGoogleItem(deck.items.first());
        break;
    }
}

// Reads the shortcut under the cap, then tries the format its extension names: a .webloc's
// top-level "URL" string, or a .gslides JSON "url", else "doc_id" built into an editing link.
// Anything that yields nothing there, a .url included, falls back to the first "URL=" line, and
// otherwise kNoLink is thrown; malformed .gslides JSON throws the parser's own message.
QString WickModel::linkFile(const QString& path)
{
    const QByteArray bytes = readShortcut(path);
    const QString extension = extensionOf(path);
    if (extension == QLatin1String("webloc")) {
        if (const auto link = platform::PropertyList::topLevelString(bytes, "URL"))
            return *link;
    } else if (extension == QLatin1String("gslides")) {
        QJsonParseError parse;
        const QJsonDocument json = QJsonDocument::fromJson(bytes, &parse);
        if (parse.error != QJsonParseError::NoError)
            throw WickError(parse.errorString());
        const QJsonObject object = json.object();
        if (object.value(QLatin1String("url")).isString())
            return object.value(QLatin1String("url")).toString();
        if (object.value(QLatin1String("doc_id")).isString())
            return QStringLiteral("https://%1/presentation/d/%2/edit")
                .arg(QLatin1String(GoogleDeckID::linkHost), object.value(QLatin1String("doc_id")).toString());
    }
    if (const auto link = urlLine(bytes))
        return *link;
    throw WickError(kNoLink);
}

// A section is remembered as pending only when all its items are blocked placeholders (an empty
// section counts, since all_of holds on no items), so a later offline copy of the same deck
// replaces it; any pending item is cleared, so one placeholder is awaited at a time.
void WickModel::prepareGoogle(const TimelineSection& section)
{
    if (!section.googleDeckID)
        return;
    setPendingGoogleItem(std::nullopt);
    const bool pending = std::all_of(section.items.begin(), section.items.end(),
                                     [](const TimelineItem& item) { return item.kind == TimelineItem::Kind::blocked; });
    setPendingGoogleSection(pending ? std::optional(section.id) : std::nullopt);
    m_google->setLink(editingLink(*section.googleDeckID));
    setGoogleSheetRequested(true);
}

void WickModel::prepareGoogleItem(const TimelineItem& item)
{
    if (!item.googleDeckID)
        return;
    setPendingGoogleSection(std::nullopt);
    setPendingGoogleItem(item.kind == TimelineItem::Kind::blocked ? std::optional(item.id()) : std::nullopt);
    m_google->setLink(editingLink(*item.googleDeckID));
    setGoogleSheetRequested(true);
}

// An ID GoogleDeckID accepts gives its own editing URL, fully encoded; any other text is put into
// the editing-link pattern as it stands.
QString WickModel::editingLink(const QString& googleDeckID)
{
    if (const auto deck = GoogleDeckID::fromRawValue(googleDeckID))
        return deck->editingURL().toString(QUrl::FullyEncoded);
    return QStringLiteral("https://%1/presentation/d/%2/edit").arg(QLatin1String(GoogleDeckID::linkHost), googleDeckID);
}

// A new token replaces any earlier one, so an older drop's timeout or finish no longer matches. If
// finishDrop has not cleared this token after dropTimeout on waitClock, the timeout ends the
// loading state and shows an error; it does nothing once life cannot be locked.
std::optional<Uuid> WickModel::beginDrop()
{
    if (working())
        return std::nullopt;
    const Uuid token = Uuid::random();
    m_dropToken = token;
    setLoadingDrop(true);
    const LifeRef life = m_life;
    platform::afterClockWait(this, waitClock(), m_services.dropTimeout, [life, token] {
        const auto held = life.lock();
        if (!held || held->model->m_dropToken != token)
            return;
        held->model->m_dropToken.reset();
        held->model->setLoadingDrop(false);
        held->model->setError(
            QStringLiteral("The drop did not finish reading. Try adding the files through Add files instead."));
    });
    return token;
}

// True only for the drop still awaited; a stale token, or a finish after the timeout fired, is
// refused and changes nothing.
bool WickModel::finishDrop(const Uuid& token)
{
    if (m_dropToken != token)
        return false;
    m_dropToken.reset();
    setLoadingDrop(false);
    return true;
}

} // namespace wick

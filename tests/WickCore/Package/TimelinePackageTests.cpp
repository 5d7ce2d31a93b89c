/*
 * Tests TimelinePackage, which saves a timeline document as a folder holding timeline.json and a
 * Media folder of movie copies, and loads it back either in place or with its movies copied into a
 * session folder. Each test works in a temporary root with a working media folder and a saves
 * folder, where the fixture makes movies and records their size and SHA-256. FaultyFileOps is
 * passed to save, loadSession and hashMovie to fail a chosen step on its nth call with an errno,
 * or to run a hook after a copy or a read. Tree snapshots taken before and after a failed save
 * show that the old package was left unchanged. Refusals are checked by the exact sentence of the
 * thrown error.
 */
#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Import/Rasterizer.h"
#include "WickCore/Package/TimelinePackage.h"
#include "support/ImageFixture.h"
#include "support/FaultyFileOps.h"
#include "support/PidNamespaceChild.h"
#include "support/TreeSnapshot.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wick;
using Step = FaultyFileOps::Step;

namespace {

// The refusal sentences are compared whole. kLinkedFolder also covers a plain file, or a file
// standing where a folder is expected, as the cases below show.
const QString kLinkedFolder = QStringLiteral("Linked or invalid timeline folders are not accepted.");
const QString kNotLocalMovie = QStringLiteral("Movie must be a local regular file up to 512 MiB, not a link.");
const QString kMovieOverLimit = QStringLiteral("Movie changed size or exceeded its limit.");
const QString kChangedWhileReading = QStringLiteral("Movie changed while reading. Try importing it again.");
const QString kInvalidMovieName = QStringLiteral("Invalid saved movie filename.");
const QString kIntegrity = QStringLiteral("Movie is missing, changed, or failed its integrity check.");
const QString kThumbnail = QStringLiteral("Saved thumbnail dimensions are inconsistent.");
const QString kWrongTarget = QStringLiteral("Save as a Stagelark timeline package.");
const QString kMetadata = QStringLiteral("Timeline metadata is invalid or too large.");

// 512 MiB of zero bytes, as sha256sum gives it.
const QString kZeroMovieDigest = QStringLiteral("9acca8e8c22201155389f65abbf6bc9723edc7384ead80503839f49dcc56d767");

// Encodes a filled picture as PNG, then normalises it, so a test slide holds the same bytes that
// load yields for it and a loaded document compares equal.
QByteArray pngOf(int width, int height, QColor colour = Qt::darkCyan)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // As every slide picture is made: by the normaliser.
    return Rasterizer::normalizeImage(png);
}

// On a failed open or a short write, ASSERT returns only from this helper; the calling test keeps
// running but is marked failed.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

// Returns empty bytes for a file that cannot be opened, so a missing file compares as empty
// content.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes a file of `size` bytes without writing them: truncate extends it with a hole that reads as
// zeros, which lets the 512 MiB limit be tested cheaply.
void makeSparse(const QString& path, qint64 size)
{
    writeFile(path, {});
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0);
}

// A slide with a fresh random id whose stated size matches its picture, as save requires.
Slide slideOf(const QString& title, int width, int height)
{
    Slide slide;
    slide.id = platform::Uuid::random();
    slide.title = title;
    slide.png = pngOf(width, height);
    slide.width = width;
    slide.height = height;
    return slide;
}

// The source name is taken from the slide's title. The video record stays empty unless one is
// given.
TimelineItem itemOf(Slide slide, TimelineItem::Kind kind, std::optional<TimelineVideo> video = std::nullopt)
{
    TimelineItem item;
    item.slide = std::move(slide);
    item.kind = kind;
    item.sourceName = item.slide.title;
    item.video = std::move(video);
    return item;
}

// A section with a random id and a fixed format text. Tests compare whole documents, so the ids
// only have to survive the round trip.
TimelineSection deckOf(const QString& title, QList<TimelineItem> items)
{
    TimelineSection deck;
    deck.id = platform::Uuid::random();
    deck.title = title;
    deck.format = QStringLiteral("Static PDF pages");
    deck.items = std::move(items);
    return deck;
}

class TimelinePackageTest : public ::testing::Test {
public:
    // Creates root/work/Media, the working folder that movies are copied from, and root/saves, the
    // only folder targets live in, so expectOnlyInSaves can see any leftover staging folder.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        root = m_root.path();
        media = root + QStringLiteral("/work/Media");
        ASSERT_TRUE(QDir().mkpath(media));
        saves = root + QStringLiteral("/saves");
        ASSERT_TRUE(QDir().mkpath(saves));
    }

    // A movie file in the working media folder with the record that describes it.
    TimelineVideo movie(const QByteArray& content, const QString& extension = QStringLiteral("mp4"))
    {
        // The file gets a random UUID name with the given extension. The record gets its exact
        // size and its SHA-256 in lower-case hex, as toHex writes it; duration is not compared
        // with the file.
        TimelineVideo video;
        video.filename = platform::Uuid::random().text() + QLatin1Char('.') + extension;
        video.bytes = content.size();
        video.sha256 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        video.duration = 2.5;
        writeFile(media + QLatin1Char('/') + video.filename, content);
        return video;
    }

    // Two slides and three movie items, two of which share one file.
    TimelineDocument showWithMovies()
    {
        // first is 3,011 bytes and is used by two items, so the package must hold it only once.
        // second uses .mov to cover a second extension.
        first = movie(QByteArray(3000, 'a') + "first/movie");
        second = movie(QByteArray("second movie"), QStringLiteral("mov"));
        // The slash in the title gives the JSON at least one slash outside the Base64 pictures.
        TimelineDocument document(QStringLiteral("Evening/Gala"), {});
        document.sections.append(deckOf(QStringLiteral("Deck"), {itemOf(slideOf(QStringLiteral("One"), 64, 36), TimelineItem::Kind::slide),
                                                              itemOf(slideOf(QStringLiteral("Two"), 32, 32), TimelineItem::Kind::photo)}));
        document.sections.append(deckOf(QStringLiteral("Movies"), {itemOf(slideOf(QStringLiteral("A"), 40, 20), TimelineItem::Kind::video, first),
                                                                itemOf(slideOf(QStringLiteral("B"), 40, 20), TimelineItem::Kind::video, second),
                                                                itemOf(slideOf(QStringLiteral("C"), 40, 20), TimelineItem::Kind::video, first)}));
        return document;
    }

    TimelineDocument showWithoutMovies(const QString& title = QStringLiteral("Stills"))
    {
        return TimelineDocument(title, {deckOf(QStringLiteral("Deck"), {itemOf(slideOf(QStringLiteral("One"), 20, 10), TimelineItem::Kind::slide)})});
    }

    // Save accepts only names that end in .stagelarkshow in exactly this case.
    QString target(const QString& name = QStringLiteral("Show.stagelarkshow")) const { return saves + QLatin1Char('/') + name; }

    // Nothing but the expected entries beside the target: no staging folder left behind.
    void expectOnlyInSaves(const QStringList& names) const { EXPECT_EQ(folderEntries(saves), names); }

    // Owns the temporary root and deletes it with the fixture; SetUp fills in the paths below.
    QTemporaryDir m_root;
    QString root;
    QString media;
    QString saves;
    // The records of the movies made by showWithMovies, kept so tests can find their files and
    // compare references.
    TimelineVideo first;
    TimelineVideo second;
};

// Runs the call and reduces its outcome to one string: the description of the expected error type,
// the description of any other OperatorError with a prefix so it cannot match, or "no error".
// Error is caught first, so it wins even if it derives from OperatorError. Other exception types
// propagate and fail the test.
template <typename Error = WickError, typename Call>
QString sentenceOf(Call&& call)
{
    try {
        call();
    } catch (const Error& error) {
        return error.description();
    } catch (const OperatorError& error) {
        return QStringLiteral("other error: ") + error.description();
    }
    return QStringLiteral("no error");
}

TEST_F(TimelinePackageTest, SavesTheExactTreeAndOpensAnEqualDocument)
{
    const TimelineDocument document = showWithMovies();
    TimelinePackage::save(document, media, target());

    const QString package = target();
    const QMap<QString, QString> tree = treeSnapshot(package);
    // The expected entries are the package root, Media, one copy per distinct movie, and
    // timeline.json.
    QStringList expectedEntries{QString(), QStringLiteral("Media"), QStringLiteral("Media/") + first.filename,
                                QStringLiteral("Media/") + second.filename, QStringLiteral("timeline.json")};
    expectedEntries.sort();
    EXPECT_EQ(tree.keys(), expectedEntries);
    // Folders are 0700 and files 0600, the movie copies included.
    EXPECT_EQ(modeOf(package), 0700);
    EXPECT_EQ(modeOf(package + QStringLiteral("/timeline.json")), 0600);
    EXPECT_EQ(modeOf(package + QStringLiteral("/Media")), 0700);
    EXPECT_EQ(modeOf(package + QStringLiteral("/Media/") + first.filename), 0600);
    EXPECT_EQ(modeOf(package + QStringLiteral("/Media/") + second.filename), 0600);
    EXPECT_EQ(readFile(package + QStringLiteral("/Media/") + first.filename), readFile(media + QLatin1Char('/') + first.filename));
    expectOnlyInSaves({QStringLiteral("Show.stagelarkshow")});

    // Compact, sorted keys, and every slash escaped (Base64 pictures are full of them).
    const QByteArray json = readFile(package + QStringLiteral("/timeline.json"));
    // The file is exactly the compact sorted-key JSON of the document, so its bytes depend only on
    // the document.
    EXPECT_EQ(json, platform::writeJson(document.toJson(), platform::JsonKeyOrder::Sorted));
    EXPECT_TRUE(json.startsWith("{\"sections\":[{\"collapsed\":false,\"format\":")) << json.left(80).toStdString();
    EXPECT_TRUE(json.contains("\"title\":\"Evening\\/Gala\""));
    EXPECT_TRUE(json.contains("\\/"));
    EXPECT_FALSE(json.contains('\n'));
    // Every '/' is counted once, and each "\\/" holds exactly one, so equal counts mean no slash
    // goes unescaped.
    EXPECT_EQ(json.count('/'), json.count("\\/"));

    // Loading gives back an equal document, ids and pictures included.
    EXPECT_EQ(TimelinePackage::load(package), document);

    // Used here only to count copies; no step is made to fail.
    FaultyFileOps files;
    // Neither folder level above this Media folder exists yet; loadSession creates all of them
    // with mode 0700.
    const QString session = root + QStringLiteral("/session-a/b/Media");
    EXPECT_EQ(TimelinePackage::loadSession(package, session, files), document);
    QStringList copies{first.filename, second.filename};
    copies.sort();
    EXPECT_EQ(folderEntries(session), copies);
    // Two copies, not three: the movie shared by two items is copied once.
    EXPECT_EQ(files.calls(Step::Copy), 2);
    EXPECT_EQ(readFile(session + QLatin1Char('/') + second.filename), QByteArray("second movie"));
    for (const QString& level : {root + QStringLiteral("/session-a"), root + QStringLiteral("/session-a/b"), session})
        EXPECT_EQ(modeOf(level), 0700) << level.toStdString();
}

TEST_F(TimelinePackageTest, AStillsOnlyPackageOpensWithoutItsMediaFolder)
{
    const TimelineDocument document = showWithoutMovies();
    TimelinePackage::save(document, media, target());
    // Media exists but is empty when no item has a movie.
    EXPECT_EQ(folderEntries(target() + QStringLiteral("/Media")), QStringList());
    ASSERT_TRUE(QDir(target() + QStringLiteral("/Media")).removeRecursively());
    EXPECT_EQ(TimelinePackage::load(target()), document);
    // A trailing slash on the package path is accepted.
    EXPECT_EQ(TimelinePackage::load(target() + QLatin1Char('/')), document);
}

TEST_F(TimelinePackageTest, RefusesTargetsThatAreNotPackagesBeforeCreatingAnything)
{
    const TimelineDocument document = showWithoutMovies();
    // Only the exact lower-case suffix marks a package. Other letter cases, an extra suffix and a
    // missing suffix are all refused with kWrongTarget.
    for (const QString& name : {QStringLiteral("Show.STAGELARKSHOW"), QStringLiteral("Show.Stagelarkshow"),
                                QStringLiteral("Show.stagelarkshow.bak"), QStringLiteral("Show"),
                                QStringLiteral("stagelarkshow"), QStringLiteral("Show.json")}) {
        EXPECT_EQ(sentenceOf([&] { TimelinePackage::save(document, media, target(name)); }), kWrongTarget) << name.toStdString();
        // The refusal comes before anything is created, so saves stays empty.
        expectOnlyInSaves({});
    }
}

// What stands at the target before a save, and what the save must do with it.
struct ReplaceCase {
    const char* what;
    // Creates whatever stands at the target. It takes the fixture so it can save real packages.
    std::function<void(const QString& target, TimelinePackageTest& test)> make;
    QString expected; // empty: the target is replaced by the new package
    // Set when the row expects a FileSystemError whose sentence is the system's error text; only
    // the error type is then compared.
    bool fileSystemError = false;
};

TEST_F(TimelinePackageTest, ReplacesOnlyAValidPackageAndLeavesAnythingElseByteForByte)
{
    // Only a folder holding a valid package is replaced. A plain file and a link are refused with
    // kLinkedFolder. A folder without timeline.json fails on the file system. A timeline.json
    // lacking the document's data fails while it is read.
    const QList<ReplaceCase> cases = {
        {"plain file", [](const QString& t, TimelinePackageTest&) { writeFile(t, "not a package"); }, kLinkedFolder},
        {"unrelated folder",
         [](const QString& t, TimelinePackageTest&) {
             QDir().mkpath(t + QStringLiteral("/notes"));
             writeFile(t + QStringLiteral("/notes/todo.txt"), "keep me");
         },
         QStringLiteral("file system"), true},
        {"folder with a bad timeline",
         [](const QString& t, TimelinePackageTest&) {
             QDir().mkpath(t);
             writeFile(t + QStringLiteral("/timeline.json"), "{\"version\":1}");
         },
         QStringLiteral("The data couldn\u2019t be read because it is missing.")},
        {"link to a valid package",
         [](const QString& t, TimelinePackageTest& test) {
             const QString real = test.root + QStringLiteral("/elsewhere.stagelarkshow");
             TimelinePackage::save(test.showWithoutMovies(QStringLiteral("Elsewhere")), test.media, real);
             ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(t).constData()), 0);
         },
         kLinkedFolder},
        {"valid package",
         [](const QString& t, TimelinePackageTest& test) {
             TimelinePackage::save(test.showWithoutMovies(QStringLiteral("Older")), test.media, t);
         },
         QString()},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = target();
        // Each row starts from an empty saves folder, so no row sees another row's leftovers.
        QDir(saves).removeRecursively();
        QDir().mkpath(saves);
        c.make(path, *this);
        // Taken before the save, so a refused save can be shown to leave every byte as it was.
        const auto before = treeSnapshot(path);
        const TimelineDocument document = showWithMovies();
        QString outcome;
        try {
            TimelinePackage::save(document, media, path);
        } catch (const FileSystemError& error) {
            // A FileSystemError's wording comes from the system, so rows expecting one compare a
            // fixed word instead.
            outcome = c.fileSystemError ? QStringLiteral("file system") : error.description();
        } catch (const OperatorError& error) {
            outcome = error.description();
        }
        EXPECT_EQ(outcome, c.expected);
        if (c.expected.isEmpty()) {
            // Once replaced, the target must load as the new document, movies included.
            EXPECT_EQ(TimelinePackage::load(path), document);
        } else {
            EXPECT_EQ(treeSnapshot(path), before);
        }
        // In every case, no staging folder remains beside the target.
        expectOnlyInSaves({QStringLiteral("Show.stagelarkshow")});
    }
}

TEST_F(TimelinePackageTest, AFailureAtAnyStepLeavesTheOldPackageWholeAndNoStaging)
{
    const TimelineDocument older = showWithoutMovies(QStringLiteral("Older"));
    const TimelineDocument document = showWithMovies();
    struct Fault {
        Step step;
        int occurrence;
    };
    // In save's order: the staging folder, its owner mark, its Media folder, each movie copy, the
    // copy's mode, the document write and its mode, the folder syncs, then the swap itself.
    const QList<Fault> faults = {{Step::MakeFolder, 1}, {Step::Write, 1},      {Step::MakeFolder, 2}, {Step::Copy, 1},
                                 {Step::Copy, 2},       {Step::SetMode, 1},    {Step::SetMode, 2},    {Step::Write, 2},
                                 {Step::SetMode, 3},    {Step::SyncFolder, 1}, {Step::SyncFolder, 2}, {Step::Replace, 1}};
    // Each fault hits one step of a fresh save made over an intact older package.
    for (const Fault& fault : faults) {
        SCOPED_TRACE(testing::Message() << "step " << int(fault.step) << " #" << fault.occurrence);
        QDir(saves).removeRecursively();
        QDir().mkpath(saves);
        // Saved with the default file operations, so the old package is whole before each fault.
        TimelinePackage::save(older, media, target());
        const auto before = treeSnapshot(target());
        FaultyFileOps files;
        // Only the occurrence-th call of that step fails, with EIO; the earlier calls of the same
        // step succeed.
        files.failAt(fault.step, fault.occurrence, EIO);
        EXPECT_THROW(TimelinePackage::save(document, media, target(), files), FileSystemError);
        // The old tree is unchanged byte for byte: the failed save left nothing at the target.
        EXPECT_EQ(treeSnapshot(target()), before);
        expectOnlyInSaves({QStringLiteral("Show.stagelarkshow")});
        EXPECT_EQ(TimelinePackage::load(target()), older);
    }

    // A fresh target: the final move fails and nothing at all is left.
    QDir(saves).removeRecursively();
    QDir().mkpath(saves);
    FaultyFileOps files;
    // With no package at the target, the save ends in a move rather than a replace. Failing that
    // move with ENOSPC must still remove the staging folder.
    files.failAt(Step::Move, 1, ENOSPC);
    EXPECT_THROW(TimelinePackage::save(document, media, target(), files), FileSystemError);
    expectOnlyInSaves({});
}

TEST_F(TimelinePackageTest, WithOrWithoutAFolderExchangeAFailedReplaceKeepsTheOldPackage)
{
    // Models file systems that lack renameat2's exchange flag, its no-replace flag, or both, by
    // failing those steps with EINVAL, the error renameat2 gives for an unsupported flag.
    struct FileSystem {
        const char* what;
        bool exchange;
        bool noReplace;
    };
    const TimelineDocument older = showWithoutMovies(QStringLiteral("Older"));
    const TimelineDocument document = showWithMovies();
    for (const FileSystem& fs : {FileSystem{"both flags", true, true}, FileSystem{"no exchange", false, true},
                                 FileSystem{"no renameat2 flags", false, false}}) {
        SCOPED_TRACE(fs.what);
        auto lacking = [&](FaultyFileOps& files) {
            if (!fs.exchange)
                files.failEvery(Step::Exchange, EINVAL);
            if (!fs.noReplace)
                files.failEvery(Step::Rename, EINVAL);
        };
        QDir(saves).removeRecursively();
        QDir().mkpath(saves);
        // A rehearsal save records in trace() every file call the save makes under that lack; the
        // loop below then fails those calls one by one.
        FaultyFileOps rehearsal;
        lacking(rehearsal);
        // Lays down the older package that the next save replaces.
        TimelinePackage::save(older, media, target(), rehearsal);
        EXPECT_EQ(TimelinePackage::load(target()), older);
        // Reset, so the trace holds only the calls of the replacing save.
        rehearsal = FaultyFileOps();
        lacking(rehearsal);
        TimelinePackage::save(document, media, target(), rehearsal);
        EXPECT_EQ(TimelinePackage::load(target()), document);
        expectOnlyInSaves({QStringLiteral("Show.stagelarkshow")});

        // Each call from the replace on fails in turn: the old package stays whole at the target.
        const QList<FaultyFileOps::Call> calls = rehearsal.trace();
        const qsizetype replace = calls.indexOf(FaultyFileOps::Call{Step::Replace, 1});
        // A negative index would mean the save never replaced the target and the loop would test
        // nothing.
        ASSERT_GE(replace, 0);
        for (qsizetype i = replace + 1; i < calls.size(); ++i) {
            SCOPED_TRACE(rehearsal.log().at(i).toStdString());
            QDir(saves).removeRecursively();
            QDir().mkpath(saves);
            TimelinePackage::save(older, media, target());
            const auto before = treeSnapshot(target());
            FaultyFileOps files;
            lacking(files);
            // calls[i] names a step and its occurrence, so exactly the i-th call of the rehearsal
            // fails, given that the save makes the same calls in the same order.
            files.failAt(calls[i].step, calls[i].occurrence, EIO);
            EXPECT_THROW(TimelinePackage::save(document, media, target(), files), FileSystemError);
            EXPECT_EQ(treeSnapshot(target()), before);
            expectOnlyInSaves({QStringLiteral("Show.stagelarkshow")});
        }
    }
}

TEST_F(TimelinePackageTest, AStagedCopyThatDiffersFromItsRecordIsNotSaved)
{
    const TimelineDocument document = showWithMovies();
    FaultyFileOps files;
    // Changes one byte of each staged copy right after it is written, so the copy keeps its size
    // but no longer matches its record's SHA-256.
    files.afterCopy = [](const QString&, const QString& to) {
        QFile file(to);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(1);
        file.write("X");
    };
    // The staged copy is checked against its record, and the save is refused with kIntegrity.
    EXPECT_EQ(sentenceOf([&] { TimelinePackage::save(document, media, target(), files); }), kIntegrity);
    expectOnlyInSaves({});
}

TEST_F(TimelinePackageTest, TimelineFileLimitsAndLinks)
{
    const TimelineDocument document = showWithoutMovies();
    TimelinePackage::save(document, media, target());
    const QString json = target() + QStringLiteral("/timeline.json");
    const QByteArray encoded = readFile(json);

    // Padded with JSON white space to exactly the limit, it still opens; one byte more does not.
    QByteArray padded = encoded + QByteArray(TimelinePackage::kMaxTimelineBytes - encoded.size(), ' ');
    writeFile(json, padded);
    EXPECT_EQ(TimelinePackage::load(target()), document);
    padded.append(' ');
    writeFile(json, padded);
    EXPECT_EQ(sentenceOf([&] { TimelinePackage::load(target()); }), kMetadata);
    padded.clear();

    // A link in its place, even to a good file, and a folder in its place.
    const QString outside = root + QStringLiteral("/outside.json");
    writeFile(outside, encoded);
    QFile::remove(json);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(json).constData()), 0);
    // A link is refused even though it leads to a valid file.
    EXPECT_EQ(sentenceOf([&] { TimelinePackage::load(target()); }), kMetadata);
    QFile::remove(json);
    QDir().mkpath(json);
    // A folder standing where the file should be is refused with the same sentence.
    EXPECT_EQ(sentenceOf([&] { TimelinePackage::load(target()); }), kMetadata);
    QDir(json).removeRecursively();
    // With the file gone, the error comes from the file system, not kMetadata.
    EXPECT_THROW(TimelinePackage::load(target()), FileSystemError);

    // A linked package folder, and a missing one.
    const QString linked = saves + QStringLiteral("/Linked.stagelarkshow");
    ASSERT_EQ(::symlink(QFile::encodeName(target()).constData(), QFile::encodeName(linked).constData()), 0);
    // The package folder itself may not be a link.
    EXPECT_EQ(sentenceOf([&] { TimelinePackage::load(linked); }), kLinkedFolder);
    // A missing package folder is a file-system error, not a refusal.
    EXPECT_THROW(TimelinePackage::load(saves + QStringLiteral("/Missing.stagelarkshow")), FileSystemError);
}

TEST_F(TimelinePackageTest, AFolderWhoseNameIsNoTextIsRefusedAndNeverOpensALookAlike)
{
    // A package another program renamed with bytes that are no text, as the file system holds it.
    TimelinePackage::save(showWithoutMovies(QStringLiteral("Renamed")), media, target());
    // The two bytes after "Raw" are not valid UTF-8.
    const QByteArray raw = QFile::encodeName(saves) + "/Raw\xff\xfe.stagelarkshow";
    ASSERT_EQ(::rename(QFile::encodeName(target()).constData(), raw.constData()), 0);
    // The text of that name, as every part of the program reads it.
    const QString read = QFile::decodeName(raw);
    const QString lookAlike = QStringLiteral("Raw\uFFFD\uFFFD.stagelarkshow");
    // Decoding turns each invalid byte into U+FFFD, so the decoded name equals that of a real
    // folder named with two replacement characters.
    ASSERT_EQ(QFileInfo(read).fileName(), lookAlike);
    const QString refusal = TimelinePackage::unreadableNameSentence(lookAlike);
    EXPECT_EQ(refusal, QString::fromUtf8("The name of \u201CRaw\uFFFD\uFFFD.stagelarkshow\u201D cannot be read: it holds "
                                         "bytes that are not text, so it cannot be told apart from other names. Rename "
                                         "the folder, then open it again."));

    struct Case {
        const char* what;
        bool lookAlikeBeside;
    };
    for (const Case& c : {Case{"alone", false}, Case{"beside a package named with the replacement characters", true}}) {
        SCOPED_TRACE(c.what);
        // The look-alike is a valid package, yet load must still refuse rather than open it by the
        // decoded name.
        if (c.lookAlikeBeside)
            TimelinePackage::save(showWithoutMovies(QStringLiteral("Look-alike")), media, saves + QLatin1Char('/') + lookAlike);
        const QString media = root + QStringLiteral("/session/Media");
        EXPECT_EQ(sentenceOf([&] { TimelinePackage::load(read); }), refusal);
        EXPECT_EQ(sentenceOf([&] { TimelinePackage::loadSession(read, media); }), refusal);
        // loadSession refuses before creating its session folder.
        EXPECT_FALSE(QFileInfo::exists(media));
        // Named by a relative path too, and inside a folder whose own name is no text.
        const QString here = QDir::currentPath();
        // The working directory changes so the relative name resolves inside saves, and is
        // restored right after so later steps are unaffected.
        ASSERT_TRUE(QDir::setCurrent(saves));
        EXPECT_EQ(sentenceOf([&] { TimelinePackage::load(lookAlike); }), refusal);
        ASSERT_TRUE(QDir::setCurrent(here));
    }
    // A package inside a folder whose name is no text: the folder's name is refused.
    const QByteArray outer = QFile::encodeName(saves) + "/Drafts\xfe";
    ASSERT_EQ(::mkdir(outer.constData(), 0700), 0);
    TimelinePackage::save(showWithoutMovies(), media, target(QStringLiteral("Inner.stagelarkshow")));
    ASSERT_EQ(::rename(QFile::encodeName(target(QStringLiteral("Inner.stagelarkshow"))).constData(),
                       (outer + "/Inner.stagelarkshow").constData()),
              0);
    // The inner package is valid, so the refusal can only come from the undecodable folder above
    // it, and the sentence names that folder.
    EXPECT_EQ(sentenceOf([&] { TimelinePackage::load(QFile::decodeName(outer + "/Inner.stagelarkshow")); }),
              TimelinePackage::unreadableNameSentence(QStringLiteral("Drafts\uFFFD")));
    // Replacement characters that are the name's own text are a name like any other.
    const QString genuine = saves + QStringLiteral("/Genuine \uFFFD.stagelarkshow");
    TimelinePackage::save(showWithoutMovies(QStringLiteral("Genuine")), media, genuine);
    // Loaded and titled as saved: a real U+FFFD in a name is not taken for undecodable bytes.
    EXPECT_EQ(TimelinePackage::load(genuine).title, "Genuine");
}

TEST_F(TimelinePackageTest, HashMovieMeasuresWithinItsLimits)
{
    const QString small = root + QStringLiteral("/small.mov");
    // 3 MiB and 17 bytes of one letter, hashed and compared with a digest computed here in one
    // pass.
    const QByteArray content = QByteArray(3 * 1024 * 1024 + 17, 'q');
    writeFile(small, content);
    const auto digest = TimelinePackage::hashMovie(small);
    EXPECT_EQ(digest.bytes, content.size());
    EXPECT_EQ(digest.sha256, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));

    const QString largest = root + QStringLiteral("/largest.mov");
    makeSparse(largest, TimelinePackage::kMaxMovieBytes);
    // A sparse file of exactly kMaxMovieBytes is still accepted, and its digest is that of 512 MiB
    // of zeros.
    EXPECT_EQ(TimelinePackage::hashMovie(largest), (TimelinePackage::MovieDigest{TimelinePackage::kMaxMovieBytes, kZeroMovieDigest}));

    const QString tooLarge = root + QStringLiteral("/too-large.mov");
    // One byte over the limit is refused with kNotLocalMovie, as are an empty file, a link, a
    // folder and a FIFO.
    makeSparse(tooLarge, TimelinePackage::kMaxMovieBytes + 1);
    const QString empty = root + QStringLiteral("/empty.mov");
    writeFile(empty, {});
    const QString link = root + QStringLiteral("/link.mov");
    ASSERT_EQ(::symlink(QFile::encodeName(small).constData(), QFile::encodeName(link).constData()), 0);
    const QString folder = root + QStringLiteral("/folder.mov");
    QDir().mkpath(folder);
    const QString fifo = root + QStringLiteral("/fifo.mov");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& refused : {tooLarge, empty, link, folder, fifo})
        EXPECT_EQ(sentenceOf([&] { TimelinePackage::hashMovie(refused); }), kNotLocalMovie) << refused.toStdString();
    // A missing file is a file-system error, not a refusal.
    EXPECT_THROW(TimelinePackage::hashMovie(root + QStringLiteral("/missing.mov")), FileSystemError);
}

TEST_F(TimelinePackageTest, AMovieThatChangesWhileItIsHashed)
{
    const QString small = root + QStringLiteral("/growing.mov");
    writeFile(small, QByteArray(2 * 1024 * 1024 + 5, 'g'));
    const QString large = root + QStringLiteral("/large.mov");
    // Ten bytes under the limit, so growing by 4,096 bytes while reading takes it past the limit.
    makeSparse(large, TimelinePackage::kMaxMovieBytes - 10);

    struct Change {
        const char* what;
        QString path;
        qint64 newSize;
        QString expected;
    };
    for (const Change& change : {Change{"grows a little", small, 3 * 1024 * 1024, kChangedWhileReading},
                                 Change{"shrinks", small, 1024 * 1024 + 1, kChangedWhileReading},
                                 Change{"grows past the limit", large, TimelinePackage::kMaxMovieBytes + 4096, kMovieOverLimit}}) {
        SCOPED_TRACE(change.what);
        const qint64 original = QFileInfo(change.path).size();
        FaultyFileOps files;
        bool changed = false;
        // The first read truncates the file to its new size; later reads run unchanged.
        files.afterRead = [&](const QString& path, qint64) {
            if (!changed) {
                ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), change.newSize), 0);
            }
            changed = true;
        };
        // Growing or shrinking within the limit gives kChangedWhileReading; growing past the limit
        // gives kMovieOverLimit.
        EXPECT_EQ(sentenceOf([&] { TimelinePackage::hashMovie(change.path, files); }), change.expected);
        // Restores the original size, so each change starts from the same file.
        ASSERT_EQ(::truncate(QFile::encodeName(change.path).constData(), original), 0);
    }
}

TEST_F(TimelinePackageTest, OpeningFindsMissingAndChangedMovies)
{
    const TimelineDocument document = showWithMovies();
    TimelinePackage::save(document, media, target());
    const QString saved = target() + QStringLiteral("/Media/") + second.filename;
    const QByteArray content = readFile(saved);

    QByteArray flipped = content;
    // Flips the lowest bit of one byte: the size stays the same and only the digest differs.
    flipped[3] = char(flipped[3] ^ 0x01);
    writeFile(saved, flipped);
    EXPECT_EQ(sentenceOf([&] { TimelinePackage::load(target()); }), kIntegrity);

    QFile::remove(saved);
    try {
        TimelinePackage::load(target());
        ADD_FAILURE() << "a deleted movie opened";
    } catch (const FileSystemError& error) {
        // A deleted movie surfaces the system's ENOENT, not kIntegrity.
        EXPECT_EQ(error.errorNumber(), ENOENT);
    }

    // A session folder that is not fresh fails on the copy and is removed whole.
    writeFile(saved, content);
    const QString session = root + QStringLiteral("/session/Media");
    QDir().mkpath(session);
    // A file already holding the movie's name makes the copy fail.
    writeFile(session + QLatin1Char('/') + second.filename, "already here");
    writeFile(session + QStringLiteral("/unrelated.txt"), "also here");
    EXPECT_THROW(TimelinePackage::loadSession(target(), session), FileSystemError);
    // Even the unrelated file is gone: on failure the session folder is removed as a whole.
    EXPECT_FALSE(QFileInfo::exists(session));

    // A linked Media folder inside the package.
    const QString packageMedia = target() + QStringLiteral("/Media");
    // Moves Media out and links it back, so the content is valid but is reached through a link.
    ASSERT_TRUE(QDir().rename(packageMedia, root + QStringLiteral("/moved-media")));
    ASSERT_EQ(::symlink(QFile::encodeName(root + QStringLiteral("/moved-media")).constData(), QFile::encodeName(packageMedia).constData()), 0);
    EXPECT_EQ(sentenceOf([&] { TimelinePackage::load(target()); }), kLinkedFolder);
    // loadSession refuses before it makes the session folder.
    EXPECT_EQ(sentenceOf([&] { TimelinePackage::loadSession(target(), session); }), kLinkedFolder);
    EXPECT_FALSE(QFileInfo::exists(session));
}

TEST_F(TimelinePackageTest, VerifiedMovieChecksFolderNameAndContent)
{
    const TimelineVideo video = movie("content of a movie");
    // A good record gives the movie's full path inside the folder.
    EXPECT_EQ(TimelinePackage::verifiedMovie(video, media), media + QLatin1Char('/') + video.filename);

    TimelineVideo upperCase = video;
    // The same digest in upper-case hex does not match; only the lower-case form is accepted.
    upperCase.sha256 = video.sha256.toUpper();
    TimelineVideo longer = video;
    longer.bytes += 1;
    TimelineVideo escaping = video;
    // A name with a folder part, and a name with an upper-case extension, are both refused as
    // invalid names.
    escaping.filename = QStringLiteral("../") + video.filename;
    TimelineVideo capitalExtension = video;
    capitalExtension.filename = video.filename.chopped(3) + QStringLiteral("MP4");
    const QString linkedMedia = root + QStringLiteral("/linked-media");
    ASSERT_EQ(::symlink(QFile::encodeName(media).constData(), QFile::encodeName(linkedMedia).constData()), 0);

    struct Case {
        const char* what;
        TimelineVideo video;
        QString folder;
        QString expected;
    };
    for (const Case& c : {Case{"upper-case digest", upperCase, media, kIntegrity}, Case{"other size", longer, media, kIntegrity},
                          Case{"name leaving the folder", escaping, media, kInvalidMovieName},
                          Case{"capital extension", capitalExtension, media, kInvalidMovieName},
                          Case{"linked folder", video, linkedMedia, kLinkedFolder},
                          Case{"file as folder", video, media + QLatin1Char('/') + video.filename, kLinkedFolder}}) {
        EXPECT_EQ(sentenceOf([&] { TimelinePackage::verifiedMovie(c.video, c.folder); }), c.expected) << c.what;
        // Both checks refuse each bad case with the same sentence.
        EXPECT_EQ(sentenceOf([&] { TimelinePackage::verifiedWorkingMovie(c.video, c.folder); }), c.expected) << c.what;
    }

    // A movie that is gone: a package names the file system's fault, while a working copy, whose
    // name means nothing to the operator, fails its check like a changed one.
    ASSERT_TRUE(QFile::remove(media + QLatin1Char('/') + video.filename));
    // verifiedMovie gives the file system's error for a missing file.
    EXPECT_NE(sentenceOf([&] { TimelinePackage::verifiedMovie(video, media); }), kIntegrity);
    EXPECT_EQ(sentenceOf([&] { TimelinePackage::verifiedWorkingMovie(video, media); }), kIntegrity);
    ASSERT_TRUE(QDir(media).removeRecursively());
    // Even with the whole folder gone, the working-copy check gives kIntegrity.
    EXPECT_EQ(sentenceOf([&] { TimelinePackage::verifiedWorkingMovie(video, media); }), kIntegrity);
}

TEST_F(TimelinePackageTest, SlideSizesMustMatchTheirPictures)
{
    TimelineDocument document = showWithoutMovies();
    document.sections[0].items[0].slide.png = pngOf(1920, 1080);
    // A width one pixel wider than the picture is enough for the refusal.
    document.sections[0].items[0].slide.width = 1921;
    document.sections[0].items[0].slide.height = 1080;
    EXPECT_EQ(sentenceOf([&] { TimelinePackage::save(document, media, target()); }), kThumbnail);
    // The refusal comes before anything is created.
    expectOnlyInSaves({});
    document.sections[0].items[0].slide.width = 1920;
    // validateImages runs the same check without saving.
    EXPECT_NO_THROW(TimelinePackage::validateImages(document));

    // A picture that does not decode, and a document that breaks the timeline rules.
    document.sections[0].items[0].slide.png = "not a picture";
    EXPECT_THROW(TimelinePackage::validateImages(document), WickError);
    document = showWithoutMovies();
    // validateImages checks the document's version as well as its pictures, and version 2 is
    // refused.
    document.version = 2;
    EXPECT_EQ(sentenceOf([&] { TimelinePackage::validateImages(document); }),
              QStringLiteral("This timeline version is not supported. The current event was not replaced."));
}

TEST_F(TimelinePackageTest, OpeningReplacesSlidePicturesByTheirNormalisedPng)
{
    // A JPEG carrying a private comment, as another program could have written it into a package.
    const QByteArray jpeg = ImageFixture::encoded(ImageFixture::split(48, 32, Qt::red, Qt::blue), "jpeg", 90);
    const QByteArray comment("private comment for nobody");
    // A JPEG comment segment: the 0xFF 0xFE marker, then a two-byte big-endian length that counts
    // its own two bytes plus the text, here 0 and 28.
    QByteArray segment("\xFF\xFE", 2);
    segment += char(0);
    segment += char(comment.size() + 2);
    // Inserted right after the two-byte start-of-image marker, so the comment is the first
    // segment.
    const QByteArray commented = jpeg.left(2) + segment + comment + jpeg.mid(2);
    const QByteArray clean = Rasterizer::normalizeImage(commented);

    TimelineDocument document = showWithoutMovies();
    Slide& slide = document.sections[0].items[0].slide;
    slide.png = commented;
    slide.width = 48;
    slide.height = 32;
    // Save keeps the picture bytes as given; load is what normalises them.
    TimelinePackage::save(document, media, target());
    // Saved as it stands (slashes escaped in the JSON).
    ASSERT_TRUE(readFile(target() + QStringLiteral("/timeline.json")).contains(commented.toBase64().replace("/", "\\/")));

    const TimelineDocument opened = TimelinePackage::load(target());
    const QByteArray shown = opened.sections[0].items[0].slide.png;
    EXPECT_TRUE(shown.startsWith("\x89PNG\r\n\x1a\n"));
    // The comment text is gone from the loaded picture.
    EXPECT_FALSE(shown.contains(comment));
    EXPECT_EQ(shown, clean);
    EXPECT_EQ(TimelinePackage::loadSession(target(), root + QStringLiteral("/session/Media")).sections[0].items[0].slide.png,
              clean);
    // Only the picture changes.
    TimelineDocument expected = document;
    expected.sections[0].items[0].slide.png = clean;
    EXPECT_EQ(opened, expected);

    // An ICO whose entry is a PNG is no picture of ours, whatever a plugin makes of it.
    const QByteArray ico = ImageFixture::icoHolding(ImageFixture::encoded(ImageFixture::split(48, 32, Qt::red, Qt::blue), "png"), 48);
    slide.png = ico;
    // Written directly, bypassing save, so load alone must refuse the ICO.
    writeFile(target() + QStringLiteral("/timeline.json"), platform::writeJson(document.toJson(), platform::JsonKeyOrder::Sorted));
    EXPECT_EQ(sentenceOf([&] { TimelinePackage::load(target()); }),
              QStringLiteral("Image is invalid or exceeds image limits."));
}

TEST_F(TimelinePackageTest, MovieReferencesKeepTheFirstRecordPerExactName)
{
    const TimelineDocument document = showWithMovies();
    // Three movie items give two records, in order of first appearance; the third item's record is
    // the first one's.
    EXPECT_EQ(TimelinePackage::movieReferences(document), (QList<TimelineVideo>{first, second}));

    // Names differing in letter case are different files.
    TimelineVideo lower = first;
    lower.filename = first.filename.toLower();
    TimelineDocument mixed(QStringLiteral("Mixed"), {deckOf(QStringLiteral("Movies"), {
        itemOf(slideOf(QStringLiteral("A"), 4, 4), TimelineItem::Kind::video, first),
        itemOf(slideOf(QStringLiteral("B"), 4, 4), TimelineItem::Kind::slide),
        itemOf(slideOf(QStringLiteral("C"), 4, 4), TimelineItem::Kind::video, lower),
        itemOf(slideOf(QStringLiteral("D"), 4, 4), TimelineItem::Kind::video, first)})});
    EXPECT_EQ(TimelinePackage::movieReferences(mixed), (QList<TimelineVideo>{first, lower}));
    // A default document has no references.
    EXPECT_TRUE(TimelinePackage::movieReferences(TimelineDocument()).isEmpty());
}

} // namespace

// A process id means nothing outside its pid namespace: a save to the same target by a run inside
// a container or sandbox, which sees none of this run's processes, leaves the staging folder of
// this run's save that is under way, and both saves succeed.
TEST_F(TimelinePackageTest, ASaveInAnotherPidNamespaceLeavesTheStagingFolderOfOneUnderWay)
{
    const TimelineDocument document = showWithMovies();
    const TimelineDocument theirs = showWithoutMovies(QStringLiteral("Theirs"));
    // -2 means the other run has not happened yet, so the hook starts it only on the first copy.
    int other = -2;
    FaultyFileOps files;
    // Midway through this save, after its first movie copy, the other run saves.
    files.afterCopy = [&](const QString&, const QString&) {
        if (other != -2)
            return;
        // The child runs in its own pid namespace and gives 0 if its save succeeded and loaded
        // back equal, 1 on an unequal load, and 2 on any exception.
        PidNamespaceChild child([&] {
            try {
                TimelinePackage::save(theirs, media, target());
                return TimelinePackage::load(target()) == theirs ? 0 : 1;
            } catch (...) {
                return 2;
            }
        });
        // Waits for the child before this save continues, so the other save runs wholly in the
        // middle of this one.
        other = child.wait();
    };
    EXPECT_NO_THROW(TimelinePackage::save(document, media, target(), files));
    // No pid namespace could be made, so nothing about namespaces was tested.
    if (other == PidNamespaceChild::kNoNamespace)
        GTEST_SKIP() << "this machine does not let the test make a pid namespace";
    EXPECT_EQ(other, 0);
    // This save finishes after the other one, so its document is the one at the target.
    EXPECT_EQ(TimelinePackage::load(target()), document);
    expectOnlyInSaves({QStringLiteral("Show.stagelarkshow")});
}

// A save killed midway leaves its staging folder beside the target; the next save to that target
// removes it, and only it: a staging folder whose writer is alive, one of another target, the
// old package a replace put aside, and a link that only bears such a name all stay.
TEST_F(TimelinePackageTest, TheNextSaveRemovesWhatAKilledSaveOfTheSameTargetLeft)
{
    const TimelineDocument document = showWithMovies();
    // Saves in a child that dies right after its first movie copy; gives what it left in saves.
    auto killedSave = [&](const QString& name) -> QString {
        const QStringList before = folderEntries(saves);
        const pid_t child = ::fork();
        // In the child, the copy hook exits with status 0 at once and without cleanup, as a killed
        // process would; status 1 means the save never reached a copy.
        if (child == 0) {
            FaultyFileOps files;
            files.afterCopy = [](const QString&, const QString&) { ::_exit(0); };
            try {
                TimelinePackage::save(document, media, target(name), files);
            } catch (...) {
            }
            ::_exit(1);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QStringList left = folderEntries(saves);
        // Whatever is new in saves after the child died is its staging folder, and exactly one
        // such entry is expected.
        for (const QString& entry : before)
            left.removeAll(entry);
        EXPECT_EQ(left.size(), 1);
        return left.value(0);
    };
    const QString killed = killedSave(QStringLiteral("Show.stagelarkshow"));
    // A staging folder's name begins with kStagingPrefix.
    ASSERT_TRUE(killed.startsWith(TimelinePackage::kStagingPrefix)) << killed.toStdString();
    const QString other = killedSave(QStringLiteral("Other.stagelarkshow"));
    // A second killed save of the same target; the lock below makes it count as live.
    const QString live = killedSave(QStringLiteral("Show.stagelarkshow"));
    // A writer that is still at work holds the folder's lock (here this test does), whatever
    // process its id names.
    const QString liveLock = saves + QLatin1Char('/') + live + QLatin1Char('/') + TimelinePackage::kStagingLockFile;
    const int holder = ::open(QFile::encodeName(liveLock).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // LOCK_NB makes this fail instead of waiting if the lock is already held; holding it marks the
    // folder's writer as alive.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // The killed folder's name with -old appended, standing for an old package put aside by a
    // replace.
    const QString aside = killed + QStringLiteral("-old");
    ASSERT_TRUE(QDir().mkpath(saves + QLatin1Char('/') + aside + QStringLiteral("/Media")));
    // A link named as a staging folder of the target would be: neither it nor where it leads goes.
    const QString elsewhere = root + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    writeFile(elsewhere + QStringLiteral("/kept"), "kept");
    // Keeps the killed folder's name except its last 36 characters, the length of a UUID's text,
    // and puts a fresh UUID there.
    const QString link = killed.left(killed.size() - 36) + platform::Uuid::random().text();
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(),
                        QFile::encodeName(saves + QLatin1Char('/') + link).constData()),
              0);

    // This save removes only the killed staging folder of this target.
    TimelinePackage::save(document, media, target());
    QStringList expected{QStringLiteral("Show.stagelarkshow"), other, live, aside, link};
    expected.sort();
    QStringList left = folderEntries(saves);
    left.sort();
    EXPECT_EQ(left, expected);
    // The link was not followed: what it leads to is untouched.
    EXPECT_EQ(readFile(elsewhere + QStringLiteral("/kept")), "kept");
    // The package itself holds no owner mark.
    EXPECT_FALSE(QFileInfo::exists(target() + QLatin1Char('/') + TimelinePackage::kStagingOwnerFile));
    EXPECT_FALSE(QFileInfo::exists(target() + QLatin1Char('/') + TimelinePackage::kStagingLockFile));
    EXPECT_EQ(TimelinePackage::load(target()), document);

    // Once that writer is gone too, the next save takes its folder as well.
    ::close(holder);
    TimelinePackage::save(document, media, target());
    // Now the once-live folder is removed as well.
    expected.removeAll(live);
    left = folderEntries(saves);
    left.sort();
    EXPECT_EQ(left, expected);
}

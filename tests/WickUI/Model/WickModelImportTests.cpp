#include "WickUI/Model/WickModel.h"

#include "Platform/Core/Process.h"
#include "WickCore/Import/TimelineImport.h"
#include "WickCore/Package/OwnerMark.h"
#include "WickUI/Model/SessionFolder.h"
#include "WickUI/Monitor/PresentationMonitor.h"
#include "support/FakeAudioDevices.h"
#include "support/GoogleHandOffStandIn.h"
#include "support/ImageFixture.h"
#include "support/ModelRig.h"
#include "support/MovieFixture.h"
#include "support/PdfFixture.h"
#include "support/PowerPointDeckBuilder.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace wick;
using namespace wick::test;
using Kind = TimelineItem::Kind;

namespace {

const QString kEditLink = QStringLiteral("https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOp_qrs-TUV/edit");
const QString kRejected = QStringLiteral("Import rejected. No items were partially inserted.");
const QString kUnsupported = QStringLiteral(
    "Choose a supported still image, PDF, PowerPoint or Keynote file. Animated image formats are not silently "
    "flattened.");

// The real files of one kind each, written once for the whole table: a still made by Qt, a PDF,
// a PowerPoint deck, a movie made by ffmpeg and an Internet shortcut. Each case copies the
// bytes it needs under the name it tests.
struct Sources {
    MovieFixture movies;
    QByteArray png = ImageFixture::encoded(ImageFixture::split(64, 36, Qt::red, Qt::blue), "png");
    QByteArray pdf = PdfFixture::pages(2, QSizeF(320, 180));
    QByteArray pptx = PowerPointDeckBuilder(1).build();
    QByteArray movie;
    QByteArray shortcut = "[InternetShortcut]\r\nURL=" + kEditLink.toUtf8() + "\r\n";

    Sources()
    {
        QFile file(movies.pattern(QStringLiteral("clip.mov"), 64, 36, 0.5));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        movie = file.readAll();
    }
};

QString put(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    file.write(bytes);
    return path;
}

QString put(const ModelRig& rig, const QString& name, const QByteArray& bytes)
{
    return put(rig.folder, name, bytes);
}

// A temporary directory of its own for the models made meanwhile, so that their session folders
// can be looked for.
struct PrivateTemporaryDirectory {
    QTemporaryDir folder;
    QByteArray previous = qgetenv("TMPDIR");
    PrivateTemporaryDirectory() { qputenv("TMPDIR", QFile::encodeName(folder.path())); }
    ~PrivateTemporaryDirectory() { qputenv("TMPDIR", previous); }
    QString path() const { return folder.path(); }
    QStringList entries() const { return QDir(path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }
};

// A model that chose its own session folder in the temporary directory.
std::unique_ptr<WickModel> modelWithItsOwnSessionFolder()
{
    WickModelServices services;
    services.makeMonitor = [](QObject* parent) {
        return new PresentationMonitor(std::make_unique<FakeAudioDevices>(std::make_shared<FakeAudioDevices::State>()),
                                       {}, parent);
    };
    return std::make_unique<WickModel>(std::make_unique<GoogleHandOffStandIn>(), false, std::nullopt, nullptr,
                                       services);
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// What lies in the session media folder.
QStringList copies(const WickModel& model)
{
    return QDir(model.mediaDirectory()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// Every kind of source in one batch, with extensions in any case and names with several dots:
// each becomes its deck in batch order, and only the files the deck importer read report.
TEST(WickModelImport, OneBatchTakesEveryKindOfSourceByItsLowerCasedExtension)
{
    const Sources sources;
    ModelRig rig;
    WickModel& model = *rig;
    struct Source {
        QString name;
        QByteArray bytes;
        QString format;   // of the deck it becomes
        Kind kind;
    };
    const QList<Source> batch{
        {"PHOTO.PNG", sources.png, "Static image", Kind::photo},
        {"Slides.Final.PDF", sources.pdf, "Static PDF pages", Kind::slide},
        {"deck.PpTx", sources.pptx, {}, Kind::slide},
        {"clip.MOV", sources.movie, TimelineImport::kVideoFormat, Kind::video},
        {"holiday.tar.M4V", sources.movie, TimelineImport::kVideoFormat, Kind::video},
        {"take.mov.MP4", sources.movie, TimelineImport::kVideoFormat, Kind::video},
        {"Deck.URL", sources.shortcut, TimelineImport::kGoogleLinkFormat, Kind::blocked},
    };
    QStringList paths;
    for (const Source& source : batch)
        paths.append(put(rig, source.name, source.bytes));
    rig.import(paths);

    ASSERT_FALSE(model.error()) << model.error()->toStdString();
    EXPECT_EQ(model.status(), WickModel::editedStatus);
    const QList<TimelineSection>& decks = model.show().document().sections;
    ASSERT_EQ(decks.size(), batch.size());
    for (qsizetype n = 0; n < batch.size(); ++n) {
        SCOPED_TRACE(batch[n].name.toStdString());
        if (!batch[n].format.isEmpty()) {
            EXPECT_EQ(decks[n].format, batch[n].format);
        }
        ASSERT_FALSE(decks[n].items.isEmpty());
        EXPECT_EQ(decks[n].items.first().kind, batch[n].kind);
    }
    EXPECT_EQ(decks[1].items.size(), 2);
    // The three movies were copied, each under its own name with the lower-cased extension.
    QStringList extensions;
    for (const QString& copy : copies(model))
        extensions.append(QFileInfo(copy).suffix());
    extensions.sort();
    EXPECT_EQ(extensions, QStringList({"m4v", "mov", "mp4"}));
    // Reports are the importer's results of the deck files, in batch order.
    ASSERT_EQ(model.reports().size(), 3);
    EXPECT_EQ(model.reports()[0].sourceName, "PHOTO.PNG");
    EXPECT_EQ(model.reports()[1].sourceName, "Slides.Final.PDF");
    EXPECT_EQ(model.reports()[2].sourceName, "deck.PpTx");
    EXPECT_TRUE(model.pendingGoogleSection().has_value());
}

// A batch with one refused source inserts nothing, keeps the reports it had, removes the copies
// of the movies read before the refusal and ends working; the refusal is the source's own
// sentence. Each batch starts with a good still and a good movie.
TEST(WickModelImport, ABatchWithOneRefusedSourceInsertsNothingAndLeavesNoCopies)
{
    const Sources sources;
    ModelRig rig;
    WickModel& model = *rig;
    rig.import({put(rig, "kept.png", sources.png)});
    ASSERT_EQ(model.show().items().size(), 1);
    const TimelineDocument before = model.show().document();
    const QList<ImportResult> reports = model.reports();

    struct Case {
        const char* what;
        QString name;
        std::function<void(const QString& path)> make;
        QString sentence;
    };
    const auto bytes = [](const QByteArray& content) {
        return [content](const QString& path) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        };
    };
    const auto fifo = [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); };
    const auto folder = [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); };
    const QString kNotARegularMovie = QStringLiteral("Movie must be a local regular file up to 512 MiB, not a link.");
    const QList<Case> cases{
        {"unknown extension", "notes.txt", bytes("hello"), kUnsupported},
        {"no extension", "README", bytes("hello"), kUnsupported},
        {"only a leading dot", ".mov", bytes(sources.movie), kUnsupported},
        {"a movie name with another extension last", "clip.mov.txt", bytes(sources.movie), kUnsupported},
        {"a PDF named as a still", "photo.png", bytes(sources.pdf), "Image is invalid or exceeds image limits."},
        {"a still named as a PDF", "slides.pdf", bytes(sources.png), "PDF must be unencrypted and contain 1\u201350 pages."},
        {"a still named as a movie", "clip.mp4", bytes(sources.png),
         "The movie \u201Cclip.mp4\u201D couldn\u2019t be opened because it isn\u2019t a movie this computer can play."},
        {"a PDF named as a PowerPoint deck", "deck.pptx", bytes(sources.pdf), "Archive end record missing."},
        {"a movie named as a shortcut", "deck.webloc", bytes(sources.movie),
         "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
        {"a shortcut without a link", "deck.url", bytes("[InternetShortcut]\r\n"),
         "This shortcut does not contain a supported Google Slides link."},
        {"a link to something other than a deck", "other.url", bytes("URL=https://example.com/\r\n"),
         "Use the original https://docs.google.com/presentation/d/\u2026 deck link. Published-only links and other hosts "
         "are not accepted."},
        {"an empty still", "empty.png", bytes(""), "File must be between 1 byte and 128 MiB."},
        {"a named pipe named as a movie", "stream.mov", fifo, kNotARegularMovie},
        {"a named pipe named as a still", "stream.png", fifo, "File must be between 1 byte and 128 MiB."},
        {"a named pipe named as a shortcut", "stream.gslides", fifo, "Google shortcut file is too large."},
        {"a folder named as a PDF", "folder.pdf", folder,
         "The file \u201Cfolder.pdf\u201D couldn\u2019t be opened: Is a directory."},
        {"a folder named as a movie", "folder.m4v", folder, kNotARegularMovie},
        {"a vanished file", "gone.png", [](const QString&) {}, "Selected file does not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = rig.folder.filePath(c.name);
        c.make(path);
        model.setError(std::nullopt);
        rig.import({put(rig, "good.png", sources.png), put(rig, "good.mov", sources.movie), path});
        EXPECT_FALSE(model.working());
        ASSERT_TRUE(model.error().has_value());
        EXPECT_EQ(*model.error(), c.sentence);
        EXPECT_EQ(model.status(), kRejected);
        EXPECT_EQ(model.show().document(), before);
        EXPECT_EQ(model.reports().size(), reports.size());
        EXPECT_EQ(copies(model), QStringList());
        QDir(path).removeRecursively();
        QFile::remove(path);
    }
}

// A batch read whole but refused at its insertion (its place was removed meanwhile) leaves the
// status as it was and removes its movie copies.
TEST(WickModelImport, ARefusedInsertionRemovesTheBatchsCopiesAndKeepsTheStatus)
{
    const Sources sources;
    ModelRig rig;
    WickModel& model = *rig;
    rig.import({put(rig, "kept.png", sources.png)});
    const QString status = model.status();
    const TimelineDocument before = model.show().document();
    model.importURLs({QUrl::fromLocalFile(put(rig, "clip.mov", sources.movie))},
                     TimelineInsertion::beforeSection(platform::Uuid::random()));
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
    EXPECT_EQ(model.error(), "Insertion point no longer exists.");
    EXPECT_EQ(model.status(), status);
    EXPECT_EQ(model.show().document(), before);
    EXPECT_EQ(copies(model), QStringList());
}

// The session folder the model chose in the temporary directory goes at teardown with its media
// folder once nothing else lies in it; what the model did not make stays.
TEST(WickModelImport, TeardownRemovesTheSessionFolderItMadeOnceEmpty)
{
    const Sources sources;
    const PrivateTemporaryDirectory temporary;

    for (const bool foreign : {false, true}) {
        SCOPED_TRACE(foreign ? "with a foreign file beside Media" : "empty but for Media");
        QTemporaryDir folder;
        const QString movie = folder.filePath("clip.mov");
        {
            QFile file(movie);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(sources.movie);
        }
        auto model = modelWithItsOwnSessionFolder();
        const QString media = model->mediaDirectory();
        const QString session = QFileInfo(media).path();
        ASSERT_TRUE(session.startsWith(temporary.path()));
        model->importURLs({QUrl::fromLocalFile(movie)}, TimelineInsertion::end());
        ASSERT_TRUE(waitUntil([&] { return !model->working(); }, std::chrono::seconds(60)));
        ASSERT_FALSE(model->error()) << model->error()->toStdString();
        ASSERT_EQ(copies(*model).size(), 1);
        if (foreign) {
            ASSERT_TRUE(QFile(QDir(session).filePath("left by someone")).open(QIODevice::WriteOnly));
        }
        model.reset();
        EXPECT_FALSE(QFileInfo::exists(media));
        EXPECT_EQ(QFileInfo::exists(session), foreign);
        if (foreign) {
            EXPECT_TRUE(QFileInfo::exists(QDir(session).filePath("left by someone")));
        }
    }
}

// The session folder appears with the first movie copy, marked as this run's, and so does the
// one an Open moves to: a start beside this run (which sweeps what killed runs left) keeps both
// folders and their movies.
TEST(WickModelImport, TheSessionFoldersOfARunningModelAreMarkedAsItsOwnAndSurviveAStartBesideIt)
{
    const Sources sources;
    QTemporaryDir folder;
    const PrivateTemporaryDirectory temporary;
    const QString movie = put(folder, "clip.mov", sources.movie);
    auto model = modelWithItsOwnSessionFolder();
    model->importURLs({QUrl::fromLocalFile(put(folder, "still.png", sources.png))}, TimelineInsertion::end());
    ASSERT_TRUE(waitUntil([&] { return !model->working(); }, std::chrono::seconds(60)));
    // A still alone copies nothing and needs no session folder.
    EXPECT_EQ(temporary.entries(), QStringList());
    model->importURLs({QUrl::fromLocalFile(movie)}, TimelineInsertion::end());
    ASSERT_TRUE(waitUntil([&] { return !model->working(); }, std::chrono::seconds(60)));
    ASSERT_FALSE(model->error()) << model->error()->toStdString();
    const QString session = QFileInfo(model->mediaDirectory()).path();
    EXPECT_EQ(OwnerMark::read(platform::FileOps::system(), session), platform::Process::currentID());
    SessionFolder::removeAbandoned(temporary.path());
    ASSERT_EQ(copies(*model).size(), 1);

    const QString package = folder.filePath("event.stagelarkshow");
    model->save(package);
    ASSERT_TRUE(waitUntil([&] { return !model->working(); }, std::chrono::seconds(60)));
    model->open(package);
    ASSERT_TRUE(waitUntil([&] { return !model->working(); }, std::chrono::seconds(60)));
    ASSERT_FALSE(model->error()) << model->error()->toStdString();
    const QString opened = QFileInfo(model->mediaDirectory()).path();
    ASSERT_NE(opened, session);
    EXPECT_EQ(OwnerMark::read(platform::FileOps::system(), opened), platform::Process::currentID());
    SessionFolder::removeAbandoned(temporary.path());
    EXPECT_EQ(copies(*model).size(), 1);
    model.reset();
    // The folder the Open left is removed in the background.
    EXPECT_TRUE(waitUntil([&] { return temporary.entries().isEmpty(); }, std::chrono::seconds(10)))
        << temporary.entries().join(", ").toStdString();
}

// Opening a package replaces the session's movies: once the open is done the old media folder is
// gone from its place, and soon nothing of it is left beside it; the new folder holds the
// package's movie, the very bytes saved. A still taken while the package is read is disabled by
// the open, as anything on air is.
TEST(WickModelImport, OpeningReplacesTheSessionsMoviesAndLeavesNothingOfTheOldOnes)
{
    const Sources sources;
    ModelRig rig;
    WickModel& model = *rig;
    rig.import({put(rig, "kept.png", sources.png), put(rig, "clip.mov", sources.movie)});
    ASSERT_FALSE(model.error()) << model.error()->toStdString();
    ASSERT_EQ(copies(model).size(), 1);
    const QString package = rig.folder.filePath("event.stagelarkshow");
    bool saved = false;
    model.save(package, [&](bool ok) { saved = ok; });
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(saved) << model.error().value_or("").toStdString();
    const QString old = model.mediaDirectory();
    const QString besides = QFileInfo(old).path();
    const QStringList before = QDir(besides).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const TimelineDocument document = model.show().document();

    model.open(package);
    ASSERT_TRUE(model.working());
    model.select(model.show().items().first().id());
    model.take();
    ASSERT_EQ(model.cleanFrame().mode, CleanFrame::Mode::slide);
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
    ASSERT_FALSE(model.error()) << model.error()->toStdString();
    EXPECT_EQ(model.show().document(), document);
    EXPECT_EQ(model.cleanFrame().mode, CleanFrame::Mode::disabled);
    EXPECT_NE(model.mediaDirectory(), old);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(waitUntil(
        [&] {
            QStringList left = QDir(besides).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            left.removeAll(QFileInfo(old).fileName());
            QStringList expected = before;
            expected.removeAll(QFileInfo(old).fileName());
            return left == expected;
        },
        std::chrono::seconds(10)));
    const QStringList movies = copies(model);
    ASSERT_EQ(movies.size(), 1);
    QFile copy(QDir(model.mediaDirectory()).filePath(movies.first()));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), sources.movie);
}

// Each Open moves the model to a session folder of its own; the one it leaves goes whole, its
// "Stagelark-session-" folder too, and teardown takes the last one: nothing is left in the
// temporary directory.
TEST(WickModelImport, OpeningAndTeardownLeaveNoSessionFolderBehind)
{
    const Sources sources;
    QTemporaryDir folder;  // made before the temporary directory changes: not in it
    const PrivateTemporaryDirectory temporary;
    const QString movie = folder.filePath("clip.mov");
    {
        QFile file(movie);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(sources.movie);
    }
    const QString still = folder.filePath("still.png");
    {
        QFile file(still);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(sources.png);
    }
    auto model = modelWithItsOwnSessionFolder();
    // The still first: the opened show then prepares no movie ahead while the test ends.
    model->importURLs({QUrl::fromLocalFile(still), QUrl::fromLocalFile(movie)}, TimelineInsertion::end());
    ASSERT_TRUE(waitUntil([&] { return !model->working(); }, std::chrono::seconds(60)));
    ASSERT_FALSE(model->error()) << model->error()->toStdString();
    const QString package = folder.filePath("event.stagelarkshow");
    model->save(package);
    ASSERT_TRUE(waitUntil([&] { return !model->working(); }, std::chrono::seconds(60)));
    ASSERT_FALSE(model->error()) << model->error()->toStdString();

    for (int open = 1; open <= 2; ++open) {
        SCOPED_TRACE(open);
        const QString session = QFileInfo(model->mediaDirectory()).path();
        ASSERT_TRUE(QFileInfo(session).isDir());
        model->open(package);
        ASSERT_TRUE(waitUntil([&] { return !model->working(); }, std::chrono::seconds(60)));
        ASSERT_FALSE(model->error()) << model->error()->toStdString();
        const QString fresh = QFileInfo(QFileInfo(model->mediaDirectory()).path()).fileName();
        EXPECT_TRUE(waitUntil([&] { return temporary.entries() == QStringList{fresh}; }, std::chrono::seconds(10)))
            << temporary.entries().join(", ").toStdString();
    }
    model.reset();
    EXPECT_EQ(temporary.entries(), QStringList());
}

// Every file the application writes is the operator's alone (0600) in folders of 0700, whatever
// the modes of the files it was made from: a movie imported from a file anyone may read, the
// package saved, and the copies an Open makes from a package whose files were opened up.
TEST(WickModelImport, EveryFileTheModelWritesIsPrivate)
{
    const Sources sources;
    ModelRig rig;
    WickModel& model = *rig;
    const QString movie = put(rig, "clip.mov", sources.movie);
    ASSERT_EQ(::chmod(QFile::encodeName(movie).constData(), 0644), 0);
    // The still first: the opened show then prepares no movie ahead while the test ends.
    rig.import({put(rig, "still.png", sources.png), movie});
    ASSERT_FALSE(model.error()) << model.error()->toStdString();
    auto expectPrivate = [](const QString& root) {
        SCOPED_TRACE(root.toStdString());
        EXPECT_EQ(modeOf(root), 0700u);
        QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        int files = 0;
        while (entries.hasNext()) {
            const QString path = entries.next();
            const bool isFolder = QFileInfo(path).isDir();
            files += isFolder ? 0 : 1;
            EXPECT_EQ(modeOf(path), isFolder ? 0700u : 0600u) << path.toStdString();
        }
        EXPECT_GT(files, 0);
    };
    expectPrivate(model.mediaDirectory());

    const QString package = rig.folder.filePath("event.stagelarkshow");
    model.save(package);
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
    ASSERT_FALSE(model.error()) << model.error()->toStdString();
    expectPrivate(package);

    QDirIterator packaged(QDir(package).filePath("Media"), QDir::Files);
    while (packaged.hasNext())
        ASSERT_EQ(::chmod(QFile::encodeName(packaged.next()).constData(), 0644), 0);
    model.open(package);
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
    ASSERT_FALSE(model.error()) << model.error()->toStdString();
    expectPrivate(model.mediaDirectory());
}

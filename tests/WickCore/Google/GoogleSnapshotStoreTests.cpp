/*
 * Exercises GoogleSnapshotStore, which keeps each accepted snapshot in its own folder named by its
 * ID under a base folder, holding manifest.json and the page PNGs, with a sources.json registry
 * beside them. Snapshots are built with prepared(), accepted, then read back through list() and
 * load(). Other copies are planted or damaged directly on disk to check which of list, load and
 * accept refuses, and with what sentence. The tests also pin down file modes, the copy-count and
 * total-byte limits, cleanup after a failed acceptance, and the size and content rules of the
 * source registry.
 */
#include "WickCore/Google/GoogleSnapshotStore.h"

#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"
#include "WickCore/Google/GoogleHash.h"
#include "WickCore/Import/Rasterizer.h"
#include "support/ImageFixtures.h"
#include "support/QtPrinters.h"
#include "support/Refusal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wick;
using platform::Uuid;

namespace {

const GoogleDeckID deck = *GoogleDeckID::fromRawValue(u"1AbCdEfGhIjKlMnOp_-q");

// A prepared snapshot of `count` pages, as the Slides client makes it.
PreparedGoogleSnapshot prepared(int count = 2, double importedAt = 1000, const QString& title = "Town hall")
{
    // Page i is 40 + i pixels wide and 20 high, so page 2 is 42 wide. The manifest records those
    // dimensions and the digest of the normalised PNG, and accept compares both against the image
    // bytes.
    QList<GooglePageAsset> pages;
    QList<QByteArray> images;
    for (int i = 1; i <= count; ++i) {
        const QByteArray png = Rasterizer::normalizeImage(
            test::encode(test::solidImage(QSize(40 + i, 20), QColor(10 * i, 100, 200)), "png"));
        images.append(png);
        pages.append({QStringLiteral("g%1").arg(i), GooglePageAsset::expectedFilename(i), GoogleHash::digest(png),
                      double(40 + i), 20});
    }
    GoogleSnapshot manifest(Uuid::random(), deck, title, GoogleHash::digest("subject"), GoogleHash::digest("rev"),
                            importedAt, pages);
    return {manifest, images};
}

// lstat reports a link's own mode rather than its target's, and the mask keeps only the permission
// bits. The lstat result is not checked, so a missing path yields 0 from the zeroed struct.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// ASSERT_TRUE returns from this void helper when the file cannot be opened, which fails the
// current test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened reads as empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A copy folder written straight to disk: a valid manifest with one sparse page of `bytes`.
Uuid plantCopy(const QString& base, qint64 bytes, double importedAt = 1)
{
    // The folder is named by the UUID text and the manifest carries the same ID, so the store
    // takes it as a proper copy.
    const Uuid id = Uuid::random();
    const QString folder = base + u'/' + id.text();
    QDir().mkpath(folder);
    GoogleSnapshot manifest(id, deck, "Planted", GoogleHash::digest("s"), GoogleHash::digest("r"), importedAt,
                            {{"p1", "page-001.png", GoogleHash::digest("x"), 10, 10}});
    writeFile(folder + "/manifest.json", platform::writeJson(manifest.toJson(), platform::JsonKeyOrder::Sorted));
    // ftruncate grows the empty page file to `bytes` without writing any data. The page digest is
    // of "x", so these copies are used here only to fill the count and byte limits.
    const int fd = ::open(QFile::encodeName(folder + "/page-001.png").constData(), O_CREAT | O_WRONLY, 0600);
    EXPECT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
    return id;
}

// Runs the call and returns an empty string on success, or the OperatorError description. Any
// other exception escapes to the test.
template <typename Call>
QString outcome(Call&& call)
{
    try {
        call();
        return {};
    } catch (const OperatorError& error) {
        return error.description();
    }
}

// Members initialise in declaration order: the temporary folder first, then the base path inside
// it, then the store on that path. The base itself does not exist until the first accept.
class GoogleSnapshotStoreTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString base = folder.filePath("Lumenwick/GoogleSnapshots");
    GoogleSnapshotStore store{base};

    QString copyPath(const PreparedGoogleSnapshot& snapshot, const QString& file = {}) const
    {
        return base + u'/' + snapshot.manifest.id.text() + (file.isEmpty() ? QString() : u'/' + file);
    }

    // Hidden entries are included, so a leftover staging folder would be counted.
    QStringList entries() const { return QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }
};

} // namespace

TEST_F(GoogleSnapshotStoreTest, AcceptListLoadRoundTrip)
{
    EXPECT_TRUE(store.list().isEmpty());
    EXPECT_TRUE(store.loadSources().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(base));
    EXPECT_EQ(GoogleSnapshotStore::defaultBase().right(26), "/Lumenwick/GoogleSnapshots");

    // Under umask 022 the default modes would be 0755 and 0644, so the 0700 and 0600 checks below
    // show that the store sets its modes itself.
    const mode_t previous = ::umask(022);
    const PreparedGoogleSnapshot older = prepared(2, 100);
    const PreparedGoogleSnapshot newer = prepared(1, 200, "Later");
    store.accept(older);
    store.accept(newer);
    ::umask(previous);

    EXPECT_EQ(modeOf(base), 0700u);
    EXPECT_EQ(modeOf(copyPath(older)), 0700u);
    EXPECT_EQ(modeOf(copyPath(older, "manifest.json")), 0600u);
    EXPECT_EQ(modeOf(copyPath(older, "page-002.png")), 0600u);
    // Keys are written sorted, so accountFingerprint comes first.
    EXPECT_TRUE(readFile(copyPath(older, "manifest.json")).startsWith("{\"accountFingerprint\":"));
    EXPECT_EQ(entries().size(), 2); // no staging folder left

    // list() orders by importedAt, newest first: 200 comes before 100.
    const QList<GoogleSnapshot> listed = store.list();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0], newer.manifest);
    EXPECT_EQ(listed[1], older.manifest);

    const GoogleSnapshotStore::Loaded loaded = store.load(older.manifest.id);
    EXPECT_EQ(loaded.manifest, older.manifest);
    ASSERT_EQ(loaded.slides.size(), 2);
    EXPECT_EQ(loaded.slides[1].title, QString::fromUtf8("Town hall \xC2\xB7 2 [Google offline]"));
    EXPECT_EQ(loaded.slides[1].png, older.images[1]);
    // 42 is 40 + 2 for the second page.
    EXPECT_EQ(loaded.slides[1].width, 42);
    EXPECT_TRUE(loaded.slides[1].notes.isEmpty());
    ASSERT_EQ(loaded.slides[1].issues.size(), 1);
    // Each loaded slide carries exactly one issue, which marks it as a static snapshot located at
    // the deck.
    EXPECT_EQ(loaded.slides[1].issues[0].code, "google-static-snapshot");
    EXPECT_EQ(loaded.slides[1].issues[0].location, "deck");
    EXPECT_TRUE(loaded.slides[1].canTake());
    EXPECT_FALSE(loaded.slides[1].isStaticFallback);
    EXPECT_NE(loaded.slides[0].id, loaded.slides[1].id);

    // The ID is already present, so a second accept is refused rather than overwriting the copy.
    EXPECT_EQ(test::refusal([&] { store.accept(older); }), "This snapshot has already been accepted.");
    store.remove(older.manifest.id);
    EXPECT_EQ(store.list().size(), 1);
    // Removing an absent copy throws FileSystemError instead of being ignored.
    EXPECT_THROW(store.remove(older.manifest.id), FileSystemError);
}

// Each case accepts a fresh two-page snapshot into its own folder and damages that copy. It then
// records what list(), load() and accept() of a different snapshot report.
TEST_F(GoogleSnapshotStoreTest, TamperTable)
{
    const QString structure = "Invalid Google snapshot structure.";
    const QString pageMetadata = "Unsafe Google snapshot page metadata.";
    struct Case {
        const char* name;
        std::function<void(const PreparedGoogleSnapshot&, const QString& copy)> tamper;
        QString listing;     // the sentence of list() afterwards ("" when it succeeds)
        QString loading;     // of load()
        QString accepting;   // of accept() of another snapshot
    };
    // Rewrites the manifest with sorted keys, the same order the store writes.
    const auto editManifest = [](const QString& copy, const std::function<void(platform::JsonValue&)>& edit) {
        platform::JsonValue json = platform::parseJson(readFile(copy + "/manifest.json"));
        edit(json);
        writeFile(copy + "/manifest.json", platform::writeJson(json, platform::JsonKeyOrder::Sorted));
    };
    const auto editPages = [&](const QString& copy, const std::function<void(QList<platform::JsonValue>&)>& edit) {
        editManifest(copy, [&](platform::JsonValue& json) {
            QList<platform::JsonValue> pages = json.at(u"pages").elements();
            edit(pages);
            json.insert("pages", platform::JsonValue::array(pages));
        });
    };
    const Case cases[] = {
        {"page byte flipped",
         [](const auto&, const QString& copy) {
             QByteArray bytes = readFile(copy + "/page-002.png");
             // Flips the lowest bit of the middle byte. list() still succeeds, so it does not hash
             // page bytes, while load() does and refuses.
             bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
             writeFile(copy + "/page-002.png", bytes);
         },
         "", "Cached Google snapshot failed integrity checks.", ""},
        {"page is a link",
         [](const auto&, const QString& copy) {
             QFile::rename(copy + "/page-002.png", copy + "/elsewhere.png");
             // The link points at valid bytes, yet load() refuses it as an image, and accept() of
             // another snapshot refuses the linked entry in the existing copy.
             QFile::link(copy + "/elsewhere.png", copy + "/page-002.png");
         },
         "", "Invalid cached Google image.", "Linked cache entries are not accepted."},
        {"page is a FIFO",
         [](const auto&, const QString& copy) {
             QFile::remove(copy + "/page-002.png");
             ::mkfifo(QFile::encodeName(copy + "/page-002.png").constData(), 0600);
         },
         "", "Invalid cached Google image.", ""},
        {"page is a folder",
         [](const auto&, const QString& copy) {
             QFile::remove(copy + "/page-002.png");
             QDir().mkdir(copy + "/page-002.png");
         },
         "", "Invalid cached Google image.", ""},
        {"page missing", [](const auto&, const QString& copy) { QFile::remove(copy + "/page-002.png"); }, "",
         "!", "!"},
        {"copy folder is a link",
         [](const auto&, const QString& copy) {
             // Even with a real folder behind it, a linked copy folder is refused by all three
             // calls.
             QDir().rename(copy, copy + "-real");
             QFile::link(copy + "-real", copy);
         },
         "Linked cache folders are not accepted.", "Linked cache folders are not accepted.",
         "Linked cache folders are not accepted."},
        {"manifest is a link",
         [](const auto&, const QString& copy) {
             QFile::rename(copy + "/manifest.json", copy + "/real.json");
             QFile::link(copy + "/real.json", copy + "/manifest.json");
         },
         "Invalid Google snapshot manifest.", "Invalid Google snapshot manifest.", "Invalid Google snapshot manifest."},
        {"manifest of 131072 bytes",
         [&](const auto&, const QString& copy) {
             QByteArray bytes = readFile(copy + "/manifest.json");
             // Pads with spaces to exactly 131072 bytes, which all three calls accept. The next
             // case adds one byte and is refused, so 131072 is the largest manifest read.
             bytes.append(QByteArray(131072 - bytes.size(), ' '));
             writeFile(copy + "/manifest.json", bytes);
         },
         "", "", ""},
        {"manifest of 131073 bytes",
         [&](const auto&, const QString& copy) {
             QByteArray bytes = readFile(copy + "/manifest.json");
             bytes.append(QByteArray(131073 - bytes.size(), ' '));
             writeFile(copy + "/manifest.json", bytes);
         },
         "Invalid Google snapshot manifest.", "Invalid Google snapshot manifest.", "Invalid Google snapshot manifest."},
        {"lower-case folder name",
         [](const PreparedGoogleSnapshot& snapshot, const QString& copy) {
             // Dropping 36 characters removes the UUID text. The lower-case folder name no longer
             // equals the manifest's ID text, so list() and accept() report a mismatch, while
             // load() by ID fails with a passed-through error.
             QDir().rename(copy, copy.left(copy.size() - 36) + snapshot.manifest.id.text().toLower());
         },
         "Google snapshot identity mismatch.", "!", "Google snapshot identity mismatch."},
        {"hidden and foreign entries",
         [](const auto&, const QString& copy) {
             // Dropping 37 characters removes the slash and the UUID to reach the base.
             // Staging-style, hidden, non-UUID and plain-file entries are then ignored by all
             // three calls.
             const QString base = copy.left(copy.size() - 37);
             QDir().mkdir(base + "/.pending-" + Uuid::random().text());
             QDir().mkdir(base + "/not-a-uuid");
             writeFile(base + "/notes.txt", "x");
             QDir().mkdir(base + "/." + Uuid::random().text());
         },
         "", "", ""},
        {"schema 2", [&](const auto&, const QString& copy) { editManifest(copy, [](auto& j) { j.insert("schema", 2); }); },
         structure, structure, structure},
        {"schema 1.0",
         [&](const auto&, const QString& copy) {
             // The schema becomes 1.0. Each call refuses it with a passed-through error rather
             // than a store sentence.
             writeFile(copy + "/manifest.json", readFile(copy + "/manifest.json").replace("\"schema\":1", "\"schema\":1.0"));
         },
         "!", "!", "!"},
        {"51 pages",
         [&](const auto&, const QString& copy) {
             // Repeats the last page until there are 51.
             editPages(copy, [](QList<platform::JsonValue>& pages) {
                 while (pages.size() < 51)
                     pages.append(pages.last());
             });
         },
         structure, structure, structure},
        {"duplicate objectID",
         [&](const auto&, const QString& copy) {
             // Page 2 takes the first page's objectID.
             editPages(copy, [](QList<platform::JsonValue>& pages) { pages[1].insert("objectID", "g1"); });
         },
         structure, structure, structure},
        {"page 2 named page-003.png",
         [&](const auto&, const QString& copy) {
             // Page 2 must be named page-002.png. A well-formed name belonging to another index is
             // refused.
             editPages(copy, [](QList<platform::JsonValue>& pages) { pages[1].insert("filename", "page-003.png"); });
         },
         pageMetadata, pageMetadata, pageMetadata},
        {"width 4097",
         [&](const auto&, const QString& copy) {
             editPages(copy, [](QList<platform::JsonValue>& pages) { pages[1].insert("width", 4097); });
         },
         pageMetadata, pageMetadata, pageMetadata},
        {"negative widths",
         [&](const auto&, const QString& copy) {
             editPages(copy, [](QList<platform::JsonValue>& pages) {
                 for (auto& page : pages)
                     page.insert("width", -5);
             });
         },
         pageMetadata, pageMetadata, pageMetadata},
        {"bad deck identifier",
         [&](const auto&, const QString& copy) { editManifest(copy, [](auto& j) { j.insert("deck", "../x"); }); },
         "Invalid cached Google deck identifier.", "Invalid cached Google deck identifier.",
         "Invalid cached Google deck identifier."},
    };
    for (const Case& c : cases) {
        QTemporaryDir caseFolder;
        GoogleSnapshotStore caseStore(caseFolder.filePath("cache"));
        const PreparedGoogleSnapshot snapshot = prepared(2);
        caseStore.accept(snapshot);
        const QString copy = caseFolder.filePath("cache/" + snapshot.manifest.id.text());
        c.tamper(snapshot, copy);
        // "!" marks a failure passed through from the file system or the JSON reader.
        const auto check = [&](const QString& got, const QString& expected, const char* what) {
            if (expected == "!")
                EXPECT_FALSE(got.isEmpty()) << c.name << " " << what;
            else
                EXPECT_EQ(got, expected) << c.name << " " << what;
        };
        check(outcome([&] { caseStore.list(); }), c.listing, "list");
        check(outcome([&] { caseStore.load(snapshot.manifest.id); }), c.loading, "load");
        // Accepting a different snapshot still fails in most cases, so accept() checks the
        // existing copies as well as its own.
        check(outcome([&] { caseStore.accept(prepared(1)); }), c.accepting, "accept");
    }
}

TEST_F(GoogleSnapshotStoreTest, CopyCountAndByteLimits)
{
    // 31 planted copies plus one accepted make 32, so the next accept is refused.
    for (int i = 0; i < 31; ++i)
        plantCopy(base, 0);
    store.accept(prepared(1));
    EXPECT_EQ(test::refusal([&] { store.accept(prepared(1)); }), "Snapshot cache has reached its 32-copy limit.");
    // A 33rd copy planted directly bypasses accept, and list() then refuses the whole cache.
    plantCopy(base, 0);
    EXPECT_EQ(test::refusal([&] { store.list(); }),
              "Too many cached Google snapshots. Review the cache before importing more.");

    QTemporaryDir other;
    const QString otherBase = other.filePath("cache");
    GoogleSnapshotStore sized(otherBase);
    const PreparedGoogleSnapshot candidate = prepared(1);
    // room is what the cache can still hold beside the candidate's single image. A filler of room
    // + 1 bytes therefore puts the total one byte over maxCacheBytes.
    const qint64 room = GoogleSnapshotStore::maxCacheBytes - candidate.images[0].size();
    const Uuid filler = plantCopy(otherBase, room + 1);
    EXPECT_EQ(test::refusal([&] { sized.accept(candidate); }),
              "Cached Google images would exceed 256 mebibytes. Remove an unneeded snapshot first.");
    sized.remove(filler);
    plantCopy(otherBase, room); // exactly 256 MiB in all passes
    sized.accept(candidate);
    EXPECT_EQ(sized.list().size(), 2);
}

TEST_F(GoogleSnapshotStoreTest, FailedAcceptanceLeavesNothingBehind)
{
    PreparedGoogleSnapshot altered = prepared(2);
    // Changing byte 40 after the digest was taken makes the bytes disagree with the manifest.
    altered.images[1][40] = char(altered.images[1][40] ^ 0x20);
    EXPECT_EQ(test::refusal([&] { store.accept(altered); }), "Prepared image hash mismatch.");
    // Nothing is left under base, not even a hidden staging folder.
    EXPECT_TRUE(entries().isEmpty());

    PreparedGoogleSnapshot missingImage = prepared(2);
    // Two pages in the manifest, but only one image.
    missingImage.images.removeLast();
    EXPECT_EQ(test::refusal([&] { store.accept(missingImage); }), "Incomplete prepared snapshot.");

    PreparedGoogleSnapshot resized = prepared(1);
    // The 50 by 50 image matches its new digest but not the 41 by 20 the manifest records, so only
    // the dimension check can refuse it.
    const QByteArray png = Rasterizer::normalizeImage(test::encode(test::solidImage(QSize(50, 50), Qt::white), "png"));
    resized.images[0] = png;
    resized.manifest.pages[0].sha256 = GoogleHash::digest(png);
    EXPECT_EQ(test::refusal([&] { store.accept(resized); }), "Prepared image dimensions mismatch.");

    PreparedGoogleSnapshot garbage = prepared(1);
    garbage.images[0] = "not a picture";
    // The digest matches, so the refusal comes from decoding the bytes.
    garbage.manifest.pages[0].sha256 = GoogleHash::digest("not a picture");
    EXPECT_EQ(test::refusal([&] { store.accept(garbage); }), "Invalid cached image.");
    EXPECT_TRUE(entries().isEmpty());

    // A folder that appears under the final name before the move: the move fails, even though
    // the folder is empty, and the staging folder goes.
    const PreparedGoogleSnapshot raced = prepared(1);
    // beforeMove receives the final path before the staging folder is moved into place.
    store.beforeMove = [](const QString& finalPath) { QDir().mkdir(finalPath); };
    EXPECT_THROW(store.accept(raced), FileSystemError);
    store.beforeMove = {};
    // Only the folder made by the hook remains, and it is still empty.
    EXPECT_EQ(entries(), QStringList{raced.manifest.id.text()});
    EXPECT_TRUE(QDir(copyPath(raced)).isEmpty());
}

TEST_F(GoogleSnapshotStoreTest, SourceRegistry)
{
    // Builds a source with a random ID and no snapshot.
    const auto source = [](GooglePlaybackMode mode = GooglePlaybackMode::offline) {
        return GooglePresentationSource{Uuid::random(), deck, mode, std::nullopt};
    };
    QList<GooglePresentationSource> sources{source(), source(GooglePlaybackMode::online)};
    sources[0].snapshotID = Uuid::random();
    store.saveSources(sources);
    EXPECT_EQ(modeOf(base + "/sources.json"), 0600u);
    EXPECT_EQ(store.loadSources(), sources);

    const QByteArray before = readFile(base + "/sources.json");
    QList<GooglePresentationSource> tooMany;
    // 33 sources are refused. A two-entry list that repeats one source is refused with the same
    // sentence.
    for (int i = 0; i < 33; ++i)
        tooMany.append(source());
    EXPECT_EQ(test::refusal([&] { store.saveSources(tooMany); }), "Source limit reached.");
    EXPECT_EQ(test::refusal([&] { store.saveSources({sources[0], sources[0]}); }), "Source limit reached.");
    // Refused saves leave the existing file byte for byte unchanged.
    EXPECT_EQ(readFile(base + "/sources.json"), before);

    const QString path = base + "/sources.json";
    QByteArray padded = before;
    // Padding to 32767 bytes still loads. One more space makes 32768 bytes, and the registry is
    // refused.
    padded.append(QByteArray(32767 - padded.size(), ' '));
    writeFile(path, padded);
    EXPECT_EQ(store.loadSources(), sources);
    padded.append(' ');
    writeFile(path, padded);
    EXPECT_EQ(test::refusal([&] { store.loadSources(); }), "Invalid Google source registry.");
    // A file with 33 sources, written without going through the store, is refused on load as well.
    writeFile(path, platform::writeJson(GooglePresentationSource::listToJson(tooMany)));
    EXPECT_EQ(test::refusal([&] { store.loadSources(); }), "Invalid Google source registry.");
    // A deck identifier the type rejects gives its own sentence rather than the registry one.
    writeFile(path, R"([{"id":"00000000-0000-4000-8000-000000000000","deck":"short","mode":"offline"}])");
    EXPECT_EQ(test::refusal([&] { store.loadSources(); }), "Invalid cached Google deck identifier.");
    QFile::remove(path);
    // A link at the registry path, here pointing to a file that does not exist, is refused with
    // the registry sentence.
    QFile::link(base + "/elsewhere.json", path);
    EXPECT_EQ(test::refusal([&] { store.loadSources(); }), "Invalid Google source registry.");
}

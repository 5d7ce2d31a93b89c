/*
 * Drives BoundedArchive with ZIP bytes built by ZipBuilder and with archives written by the
 * external zip and python3 tools. Construction checks the whole directory and throws WickError,
 * and each test compares its message, so every malformed row shows both that a check exists and
 * which check fires first. data(name) then expands one entry on demand and may fail on its own.
 * fromFile adds a size gate on the file itself and reports problems through OperatorError. Most
 * rows change one field of an otherwise valid single-entry archive, so that only the rule under
 * test can fail.
 */
#include "WickCore/Import/BoundedArchive.h"

#include "Platform/Core/OperatorError.h"
#include "support/Command.h"
#include "support/ZipBuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using wick::BoundedArchive;
using wick::WickError;

namespace {

// The sentence an archive is refused with, or "" when it is accepted.
QString refusal(const QByteArray& bytes)
{
    try {
        // Only construction runs here, so the entry payloads are never expanded by this helper.
        BoundedArchive archive(bytes);
        return {};
    } catch (const WickError& error) {
        return error.message();
    }
}

// Same capture for data(), which checks a single entry's bytes after the archive has been
// accepted; an empty result means the read succeeded.
QString dataRefusal(const BoundedArchive& archive, const QString& name)
{
    try {
        archive.data(name);
        return {};
    } catch (const WickError& error) {
        return error.message();
    }
}

// Wraps one entry in an archive whose other fields are left as ZipBuilder sets them, so a row
// changes only the field it is about.
ZipBuilder single(ZipBuilder::Entry entry)
{
    ZipBuilder zip;
    zip.entries.append(std::move(entry));
    return zip;
}

QByteArray bytesOf(const ZipBuilder& zip)
{
    return zip.build().bytes;
}

// A stored four-byte XML entry, the valid baseline that most refusal rows change.
ZipBuilder::Entry storedEntry(const char* name = "a.xml")
{
    return ZipBuilder::stored(name, "<a/>");
}

// A deflated entry that records SIZE expanded bytes in STORED bytes of junk: validation never
// expands, so the payload need not be real deflate data.
ZipBuilder::Entry claimedEntry(QByteArray name, quint32 size, quint32 stored)
{
    ZipBuilder::Entry entry;
    entry.name = std::move(name);
    // Method 8 is deflate; SIZE divided by STORED is the expansion quotient the rows probe, e.g.
    // 1000 / 2 = 500.
    entry.method = 8;
    entry.size = size;
    entry.compressedSize = stored;
    entry.payload = QByteArray(qsizetype(stored), 'x');
    return entry;
}

// Builds COUNT empty stored entries named e0, e1, and so on, so the directory's record count can
// reach the 4,096 boundary without any real data.
ZipBuilder manyEntries(int count)
{
    ZipBuilder zip;
    for (int i = 0; i < count; ++i)
        zip.entries.append(ZipBuilder::stored("e" + QByteArray::number(i), ""));
    return zip;
}

// One refusal case: a label printed on failure, a lambda that builds the bytes only when the loop
// reaches the row, and the expected message.
struct Row {
    const char* what;
    std::function<QByteArray()> archive;
    const char* sentence; // "" = accepted
};

} // namespace

TEST(BoundedArchive, RefusesMalformedArchivesWithTheFirstFailingCheck)
{
    // One shared message covers every per-entry rule: encryption flags, links, unknown methods,
    // the expansion quotient and the per-entry size limits.
    const char* entryRule = "Encrypted, linked, unsupported or excessive archive entry.";
    const QList<Row> rows = {
        {"21 bytes", [] { return QByteArray(21, '\0'); }, "Invalid archive size."},
        {"a lone end record", [] { return bytesOf(ZipBuilder{}); }, "Invalid or oversized archive directory."},
        {"no end record", [] { return QByteArray(200, 'z'); }, "Archive end record missing."},
        {"a comment reaching the end", [] {
             auto zip = single(storedEntry());
             // A comment that ends exactly at the buffer end is accepted; the next two rows show
             // that one byte too many or too few after the end record is refused as a missing end
             // record.
             zip.comment = "made by hand";
             return bytesOf(zip);
         }, ""},
        {"one stray byte after the comment", [] {
             auto zip = single(storedEntry());
             zip.comment = "made by hand";
             // With one byte after the comment, no candidate end record has a comment length that
             // reaches exactly to the end of the buffer.
             zip.trailer = "!";
             return bytesOf(zip);
         }, "Archive end record missing."},
        {"a declared comment longer than the rest", [] {
             auto zip = single(storedEntry());
             zip.comment = "abc";
             // The length field claims 4 bytes but only 3 follow, so the real record fails the
             // same exact-end rule.
             zip.commentLength = 4;
             return bytesOf(zip);
         }, "Archive end record missing."},
        {"an end signature inside the comment, failing the length rule", [] {
             auto zip = single(storedEntry());
             // The fake record's comment-length field lands on two 0x01 bytes (257), which does
             // not match the 12 bytes that follow it, so the test expects the fake to be passed
             // over and the real record used.
             zip.comment = QByteArray("PK\x05\x06", 4) + QByteArray(30, '\x01');
             return bytesOf(zip);
         }, ""},
        {"an end signature inside the comment, satisfying the length rule", [] {
             auto zip = single(storedEntry());
             // Here the fake is a full 22-byte record with a zero comment length that ends exactly
             // at the buffer end, so it is taken as the end record, and its all-zero counts then
             // fail as a directory.
             zip.comment = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
             return bytesOf(zip);
         }, "Invalid or oversized archive directory."},
        {"this disk 1", [] {
             auto zip = single(storedEntry());
             // Each of the three disk fields is checked on its own; any mismatch gives the
             // multi-disk message before any record is read.
             zip.thisDisk = 1;
             return bytesOf(zip);
         }, "Multi-disk archives are unsupported."},
        {"directory on disk 1", [] {
             auto zip = single(storedEntry());
             zip.directoryDisk = 1;
             return bytesOf(zip);
         }, "Multi-disk archives are unsupported."},
        {"entries on this disk differ from the total", [] {
             auto zip = single(storedEntry());
             // Only this disk's count differs from the total of 1; the later row that sets both
             // counts to 2 gets past this check and fails on the missing second record instead.
             zip.entriesOnDisk = 2;
             return bytesOf(zip);
         }, "Multi-disk archives are unsupported."},
        {"4,096 records", [] { return bytesOf(manyEntries(4096)); }, ""},
        {"4,097 records", [] { return bytesOf(manyEntries(4097)); }, "Invalid or oversized archive directory."},
        {"a Zip64 locator between directory and end record", [] {
             auto zip = single(storedEntry());
             // A Zip64 end locator signature placed just before the end record is refused with the
             // directory message.
             zip.betweenDirectoryAndEnd = QByteArray("PK\x06\x07", 4) + QByteArray(16, '\0');
             return bytesOf(zip);
         }, "Invalid or oversized archive directory."},
        {"a directory offset past the end", [] {
             auto zip = single(storedEntry());
             // The directory offset points far past the end of the buffer.
             zip.directoryOffset = 0xFFFFFF00;
             return bytesOf(zip);
         }, "Invalid or oversized archive directory."},
        {"a wrong record signature", [] {
             auto built = single(storedEntry()).build();
             // The ZIP central record signature is 0x02014B50; this changes only its low byte.
             ZipBuilder::putU32(built.bytes, built.directoryOffsets[0], 0x02014B51);
             return built.bytes;
         }, "Invalid archive directory entry."},
        {"fewer records than the total", [] {
             auto zip = single(storedEntry());
             // Both counts agree, so the disk check passes, but only one record follows.
             zip.entriesOnDisk = 2;
             zip.totalEntries = 2;
             return bytesOf(zip);
         }, "Invalid archive directory entry."},
        {"a local header offset past the end", [] {
             auto entry = storedEntry();
             // A local header offset beyond the buffer gets its own message, distinct from the
             // payload-truncation rows below.
             entry.localHeaderAt = 0xFFFFFFF0;
             return bytesOf(single(entry));
         }, "Truncated archive."},
        {"a name length past the end", [] {
             auto built = single(storedEntry()).build();
             // Offset 28 in a central record is the file-name length; 0xFFFF makes the name run
             // past the buffer.
             ZipBuilder::putU16(built.bytes, built.directoryOffsets[0] + 28, 0xFFFF);
             return built.bytes;
         }, "Truncated archive payload."},
        {"a local name length past the end", [] {
             auto built = single(storedEntry()).build();
             // Offset 26 in a local header is its file-name length, which is bounds-checked in the
             // same way.
             ZipBuilder::putU16(built.bytes, built.localOffsets[0] + 26, 0xFFFF);
             return built.bytes;
         }, "Truncated archive payload."},
        {"a symbolic link", [] {
             auto entry = storedEntry("link");
             // The upper 16 bits of the external attributes hold a Unix mode; this one carries the
             // symbolic-link file type, while the regular-file mode in the next row is accepted.
             entry.externalAttributes = 0xA1FF0000;
             return bytesOf(single(entry));
         }, entryRule},
        {"a regular Unix file", [] {
             auto entry = storedEntry("file");
             entry.externalAttributes = 0x81A40000;
             return bytesOf(single(entry));
         }, ""},
        {"encryption bit 0", [] {
             auto entry = storedEntry();
             // Bit 0 of the general-purpose flags marks encryption.
             entry.flags = 0x1;
             return bytesOf(single(entry));
         }, entryRule},
        {"strong encryption bit 6", [] {
             auto entry = storedEntry();
             // Bit 6 marks strong encryption and is refused in the same way.
             entry.flags = 0x40;
             return bytesOf(single(entry));
         }, entryRule},
        {"UTF-8 flag bit 11", [] {
             auto entry = storedEntry();
             // Bit 11 (UTF-8 names) is allowed, so the flag check does not refuse every set bit.
             entry.flags = 0x800;
             return bytesOf(single(entry));
         }, ""},
        {"method 12", [] {
             auto entry = storedEntry();
             // Method 12 is refused as unsupported.
             entry.method = 12;
             return bytesOf(single(entry));
         }, entryRule},
        {"quotient 500", [] { return bytesOf(single(claimedEntry("r", 1000, 2))); }, ""},
        {"quotient 501", [] { return bytesOf(single(claimedEntry("r", 1002, 2))); }, entryRule},
        {"an empty entry stored in 0 bytes", [] { return bytesOf(single(claimedEntry("e", 0, 0))); }, ""},
        {"expanded bytes from 0 stored", [] { return bytesOf(single(claimedEntry("e", 1, 0))); }, entryRule},
        {"expanded 32 MiB", [] { return bytesOf(single(claimedEntry("big", 33'554'432, 67'109))); }, ""},
        {"expanded 32 MiB + 1", [] { return bytesOf(single(claimedEntry("big", 33'554'433, 67'109))); }, entryRule},
        {"stored 128 MiB + 1", [] {
             auto entry = claimedEntry("big", 10, 10);
             // The recorded compressed size is one byte over 128 MiB although only 10 payload
             // bytes are written; the entry rule fires rather than any truncation message.
             entry.compressedSize = 134'217'729;
             return bytesOf(single(entry));
         }, entryRule},
        {"expanded total of 256 MiB", [] {
             ZipBuilder zip;
             // Eight entries at exactly the 32 MiB per-entry maximum add up to exactly 256 MiB;
             // each stores 67,109 bytes, so the quotient stays just under 500 (33,554,432 / 67,109
             // ≈ 499.999).
             for (int i = 0; i < 8; ++i)
                 zip.entries.append(claimedEntry("p" + QByteArray::number(i), 33'554'432, 67'109));
             return bytesOf(zip);
         }, ""},
        {"expanded total of 256 MiB + 1", [] {
             ZipBuilder zip;
             for (int i = 0; i < 8; ++i)
                 zip.entries.append(claimedEntry("p" + QByteArray::number(i), 33'554'432, 67'109));
             // One more expanded byte pushes the sum over the total, which gets a message separate
             // from the per-entry rule.
             zip.entries.append(claimedEntry("q", 1, 1));
             return bytesOf(zip);
         }, "Expanded archive exceeds 256 MiB limit."},
        {"a wrong local signature", [] {
             auto built = single(storedEntry()).build();
             // The ZIP local header signature is 0x04034B50; only its low byte is changed.
             ZipBuilder::putU32(built.bytes, built.localOffsets[0], 0x04034B51);
             return built.bytes;
         }, "Archive local header mismatch."},
        {"different local flags", [] {
             auto entry = storedEntry();
             // The local header's flags must equal the central record's; the next row does the
             // same for the method.
             entry.localFlags = 0x2;
             return bytesOf(single(entry));
         }, "Archive local header mismatch."},
        {"a different local method", [] {
             auto entry = storedEntry();
             entry.localMethod = 8;
             return bytesOf(single(entry));
         }, "Archive local header mismatch."},
        {"a different local name", [] {
             auto entry = storedEntry("a.xml");
             // Local and central names are compared byte for byte.
             entry.localName = "b.xml";
             return bytesOf(single(entry));
         }, "Archive filename mismatch."},
        {"a local name differing only in case", [] {
             auto entry = storedEntry("a.xml");
             // Unlike the duplicate-name check, this comparison does not fold case.
             entry.localName = "A.xml";
             return bytesOf(single(entry));
         }, "Archive filename mismatch."},
        {"data reaching into the directory", [] {
             auto entry = storedEntry();
             // Growing both sizes by one makes the stored data end one byte inside the central
             // directory, which begins right after it.
             entry.compressedSize += 1;
             entry.size += 1;
             return bytesOf(single(entry));
         }, "Archive entry overlaps directory."},
        {"a local header inside an earlier entry's data", [] {
             // The first entry's data is itself a complete local header and data for "b".
             const QByteArray inner = single(ZipBuilder::stored("b", "bb")).build().bytes;
             const qsizetype innerLocal = inner.indexOf(QByteArray("PK\x03\x04", 4));
             const qsizetype innerEnd = inner.indexOf(QByteArray("PK\x01\x02", 4));
             ZipBuilder zip;
             // Entry "a" stores the local header and data of "b" as its payload, starting at
             // offset 31: a's 30-byte header plus its one-byte name.
             zip.entries.append(ZipBuilder::stored("a", inner.mid(innerLocal, innerEnd - innerLocal)));
             auto second = ZipBuilder::stored("b", "bb");
             // b's central record points at that embedded header, which is well formed on its own,
             // so only the overlap check refuses it.
             second.localHeaderAt = quint32(30 + 1);
             zip.entries.append(second);
             return bytesOf(zip);
         }, "Overlapping archive entries."},
        {"a record whose comment runs past the end record", [] {
             auto built = single(storedEntry()).build();
             // Offset 32 in a central record is its comment length; 100 bytes would carry the
             // record past the directory and into the end record.
             ZipBuilder::putU16(built.bytes, built.directoryOffsets[0] + 32, 100);
             return built.bytes;
         }, "Archive directory is truncated."},
        {"a directory larger than its records", [] {
             auto zip = single(storedEntry());
             zip.betweenDirectoryAndEnd = "pad!";
             // Declares one 46-byte record with the 5-byte name plus the 4 padding bytes, so the
             // declared size is larger than the bytes the records actually use.
             zip.directorySize = quint32(46 + 5 + 4);
             return bytesOf(zip);
         }, "Archive directory size mismatch."},
    };
    for (const Row& row : rows)
        EXPECT_EQ(refusal(row.archive()), QString::fromUtf8(row.sentence)) << row.what;
}

TEST(BoundedArchive, RefusesUnsafeDuplicateAndNonUtf8Names)
{
    const QString sentence = QStringLiteral("Unsafe, duplicate or non-UTF-8 archive name.");
    struct NameRow {
        QList<QByteArray> names;
        bool accepted;
    };
    // Each row is one archive with a one-byte entry for every name, accepted or refused as a
    // whole. The first row shows that directory entries ending in "/" may sit beside files beneath
    // them; rows 2 to 4 show duplicates are found after case folding and Unicode normalization.
    const QList<NameRow> rows = {
        {{"ppt/slides/slide1.xml", "ppt/media/", "ppt/"}, true},
        {{"A.xml", "a.xml"}, false},
        {{"\xC3\xA9.xml", "e\xCC\x81.xml"}, false}, // composed é and e + combining acute
        {{"\xC3\x89.xml", "\xC3\xA9.xml"}, false},  // É and é fold together
        {{"\xC3\xA9.xml"}, true},
        {{""}, false},
        {{"/a"}, false},
        {{"a//b"}, false},
        {{"a/./b"}, false},
        {{"./a"}, false},
        {{"../a"}, false},
        {{"a/.."}, false},
        {{"a\\b"}, false},
        {{"c:x"}, false},
        {{QByteArray("a\0b", 3)}, false},
        {{"\xFF.xml"}, false},          // not UTF-8
        {{"\xC0\xAF.xml"}, false},      // overlong "/"
        {{"\xED\xA0\x80.xml"}, false},  // encoded surrogate
        {{"\xE2\x82"}, false},          // cut short
    };
    for (const NameRow& row : rows) {
        ZipBuilder zip;
        for (const QByteArray& name : row.names)
            zip.entries.append(ZipBuilder::stored(name, "x"));
        // Every refused row expects the single combined message, whichever name rule fired.
        EXPECT_EQ(refusal(zip.build().bytes), row.accepted ? QString() : sentence)
            << row.names.join(" | ").toStdString();
    }
}

TEST(BoundedArchive, ReadsEntriesFromTheCentralDirectory)
{
    ZipBuilder zip;
    // Bytes before the first entry, as in a self-extractor; the reader must still find every entry
    // and report the directory offset ZipBuilder recorded.
    zip.prefix = "leading bytes of a self-extractor";
    zip.entries.append(ZipBuilder::deflated("ppt/slides/slide1.xml", QByteArray(5000, 'q')));
    auto described = ZipBuilder::deflated("docProps/app.xml", "<Properties/>");
    // Flag bit 3 together with a data descriptor written after the entry's data.
    described.flags = 0x8;
    described.dataDescriptor = true;
    zip.entries.append(described);
    zip.entries.append(ZipBuilder::stored("ppt/media/", ""));
    auto extra = ZipBuilder::stored("[Content_Types].xml", "<Types/>");
    // The local and central extra fields differ in length, so the data offset must be worked out
    // from the local header's own extra length.
    extra.localExtra = "local extra field";
    extra.directoryExtra = "central";
    extra.directoryComment = "note";
    zip.entries.append(extra);
    const auto built = zip.build();

    const BoundedArchive archive(built.bytes);
    EXPECT_EQ(archive.directoryOffset(), built.directoryOffset);
    // names() returns the names sorted ('[' sorts before lowercase letters), not in the order the
    // entries were added.
    EXPECT_EQ(archive.names(), QStringList({"[Content_Types].xml", "docProps/app.xml", "ppt/media/",
                                            "ppt/slides/slide1.xml"}));

    const BoundedArchive::Entry& slide = archive.entries()["ppt/slides/slide1.xml"];
    EXPECT_EQ(slide.method, 8);
    EXPECT_EQ(slide.size, 5000);
    EXPECT_EQ(slide.compressed, zip.entries[0].payload.size());
    EXPECT_EQ(slide.crc, ZipBuilder::crc32(QByteArray(5000, 'q')));
    // offset is where the entry's data begins: the 30-byte local header plus the 21-byte name,
    // with no extra field.
    EXPECT_EQ(slide.offset, built.localOffsets[0] + 30 + 21);
    EXPECT_EQ(archive.entries()["docProps/app.xml"].flags, 0x8);
    // 30 + the 19-byte name + the 17-byte local extra; the 7-byte central extra and the comment
    // play no part.
    EXPECT_EQ(archive.entries()["[Content_Types].xml"].offset, built.localOffsets[3] + 30 + 19 + 17);

    EXPECT_EQ(archive.data("ppt/slides/slide1.xml"), QByteArray(5000, 'q'));
    EXPECT_EQ(archive.data("docProps/app.xml"), QByteArray("<Properties/>"));
    // A directory entry reads as empty data.
    EXPECT_EQ(archive.data("ppt/media/"), QByteArray());
    EXPECT_EQ(archive.data("[Content_Types].xml"), QByteArray("<Types/>"));
}

TEST(BoundedArchive, KeysEntriesByTheDecodedNameNotItsFoldedForm)
{
    const BoundedArchive archive(bytesOf(single(ZipBuilder::stored("Ppt/Slide.XML", "s"))));
    // The entry is keyed by its name as stored; the folded form used for duplicate checks finds
    // nothing, and data() reports a missing part.
    EXPECT_TRUE(archive.entries().contains("Ppt/Slide.XML"));
    EXPECT_EQ(dataRefusal(archive, "ppt/slide.xml"), "Required archive part missing: ppt/slide.xml");
}

TEST(BoundedArchive, RefusesBadEntryDataAndStaysUsable)
{
    const QByteArray text(3000, 'w');
    ZipBuilder zip;
    zip.entries.append(ZipBuilder::stored("good.xml", "<ok/>"));

    auto shortStream = ZipBuilder::deflated("short", text);
    // Dropping three bytes ends the deflate stream early; compressedSize follows, so construction
    // still accepts the entry.
    shortStream.payload.chop(3);
    shortStream.compressedSize = quint32(shortStream.payload.size());
    zip.entries.append(shortStream);

    auto trailing = ZipBuilder::deflated("trailing", text);
    // A byte left over after a complete stream is refused, not ignored.
    trailing.payload.append('\0');
    trailing.compressedSize += 1;
    zip.entries.append(trailing);

    auto longer = ZipBuilder::deflated("longer", text);
    longer.size -= 1; // the stream would produce one byte more than recorded
    zip.entries.append(longer);

    auto shorter = ZipBuilder::deflated("shorter", text);
    shorter.size += 1; // the stream stops one byte short of the recorded size
    zip.entries.append(shorter);

    // Ten 'x' bytes get past construction but fail once data() inflates them.
    auto garbage = claimedEntry("garbage", 100, 10);
    zip.entries.append(garbage);

    auto wrongCrc = ZipBuilder::deflated("crc", text);
    // A single flipped bit in the recorded CRC is enough to be caught.
    wrongCrc.crc ^= 1;
    zip.entries.append(wrongCrc);

    auto storedCrc = ZipBuilder::stored("stored-crc", "abc");
    // Stored entries are checksummed as well, not only deflated ones.
    storedCrc.crc ^= 0x80000000;
    zip.entries.append(storedCrc);

    auto storedSize = ZipBuilder::stored("stored-size", "abcd");
    // The recorded expanded size of a stored entry differs from its stored size, and this gets its
    // own message.
    storedSize.size = 3;
    zip.entries.append(storedSize);

    const BoundedArchive archive(zip.build().bytes);
    // The last row names no entry at all and gets the missing-part message with the name appended.
    const QList<std::pair<QString, QString>> rows = {
        {"short", "Invalid compressed data."},
        {"trailing", "Invalid compressed data."},
        {"longer", "Invalid compressed data."},
        {"shorter", "Invalid compressed data."},
        {"garbage", "Invalid compressed data."},
        {"crc", "Archive checksum mismatch."},
        {"stored-crc", "Archive checksum mismatch."},
        {"stored-size", "Stored entry size mismatch."},
        {"x/y.xml", "Required archive part missing: x/y.xml"},
    };
    for (const auto& [name, sentence] : rows) {
        EXPECT_EQ(dataRefusal(archive, name), sentence) << name.toStdString();
        // Reading the good entry after each failure shows that a failed data() leaves the archive
        // usable.
        EXPECT_EQ(archive.data("good.xml"), QByteArray("<ok/>")) << "after " << name.toStdString();
    }
}

TEST(BoundedArchive, SizeLimitIsExactly128MiB)
{
    // Unreferenced bytes before the first local header (as in a self-extracting archive) make
    // the buffer large without any large entry.
    ZipBuilder zip;
    zip.entries.append(ZipBuilder::stored("a", "a"));
    // Measures an archive with one tiny entry, then pads the prefix so the total is exactly
    // maxArchive bytes.
    const qint64 rest = zip.build().bytes.size();
    zip.prefix = QByteArray(qsizetype(BoundedArchive::maxArchive - rest), '\0');
    QByteArray bytes = zip.build().bytes;
    ASSERT_EQ(bytes.size(), BoundedArchive::maxArchive);
    EXPECT_EQ(refusal(bytes), QString());
    // One extra leading byte makes the buffer maxArchive + 1 bytes and gives the size message
    // rather than any offset error.
    bytes.prepend('\0');
    EXPECT_EQ(refusal(bytes), QStringLiteral("Invalid archive size."));
}

TEST(BoundedArchive, ReadsArchivesWrittenByDebiansZip)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir root(dir.path());
    ASSERT_TRUE(root.mkpath("ppt/slides"));
    const QByteArray slide = QByteArray("<p:sld>") + QByteArray(20000, 'x') + "</p:sld>";
    {
        QFile f(root.filePath("ppt/slides/slide1.xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(slide);
    }
    {
        QFile f(root.filePath("tiny.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hi");
    }
    // A symbolic link, so that the -y run below stores the link itself.
    ASSERT_TRUE(QFile::link("tiny.txt", root.filePath("link.txt")));

    // -r also adds directory entries, -0 stores without compression, -y keeps link.txt as a link
    // and -P encrypts; each archive exercises one path.
    runTool("zip", {"-q", "-r", "deck.zip", "ppt", "tiny.txt"}, dir.path());
    runTool("zip", {"-q", "-X", "-0", "stored.zip", "ppt/slides/slide1.xml"}, dir.path());
    runTool("zip", {"-q", "-X", "-y", "link.zip", "tiny.txt", "link.txt"}, dir.path());
    runTool("zip", {"-q", "-X", "-P", "secret", "locked.zip", "tiny.txt"}, dir.path());

    auto read = [&](const QString& name) {
        QFile f(root.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    };

    const BoundedArchive deck(read("deck.zip"));
    // zip -r gives ppt/ and ppt/slides/ their own entries.
    EXPECT_EQ(deck.names(), QStringList({"ppt/", "ppt/slides/", "ppt/slides/slide1.xml", "tiny.txt"}));
    EXPECT_EQ(deck.entries()["ppt/slides/slide1.xml"].method, 8);
    EXPECT_EQ(deck.data("ppt/slides/slide1.xml"), slide);
    EXPECT_EQ(deck.data("tiny.txt"), QByteArray("hi"));

    const BoundedArchive stored(read("stored.zip"));
    EXPECT_EQ(stored.entries()["ppt/slides/slide1.xml"].method, 0);
    EXPECT_EQ(stored.data("ppt/slides/slide1.xml"), slide);

    const QString entryRule = QStringLiteral("Encrypted, linked, unsupported or excessive archive entry.");
    // Links and passwords from the real tool meet the same entry rule as the synthetic rows.
    EXPECT_EQ(refusal(read("link.zip")), entryRule);
    EXPECT_EQ(refusal(read("locked.zip")), entryRule);
}

TEST(BoundedArchive, ReadsArchivesPythonStreamsWithDataDescriptors)
{
    // Writing to a pipe, zipfile cannot seek back and so writes every entry with a data
    // descriptor and zero sizes in its local header.
    const char* script =
        "import sys, zipfile\n"
        "out = sys.stdout.buffer\n"
        "with zipfile.ZipFile(out, 'w', compression=zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('ppt/presentation.xml', '<p:presentation>' + 'y' * 4000 + '</p:presentation>')\n"
        "    z.writestr('empty.txt', '')\n"
        "    z.writestr(zipfile.ZipInfo('stored.bin'), bytes(range(256)), compress_type=zipfile.ZIP_STORED)\n";
    const QByteArray bytes = runTool("python3", {"-c", script});
    const BoundedArchive archive(bytes);
    // Bit 3 is set, so the local header's sizes are zeros and the central record's sizes must be
    // the ones used.
    EXPECT_NE(archive.entries()["ppt/presentation.xml"].flags & 0x8, 0);
    EXPECT_EQ(archive.data("ppt/presentation.xml"),
              QByteArray("<p:presentation>") + QByteArray(4000, 'y') + "</p:presentation>");
    EXPECT_EQ(archive.data("empty.txt"), QByteArray());
    // All 256 byte values in order, to match the stored entry exactly.
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    EXPECT_EQ(archive.data("stored.bin"), all);
}

TEST(BoundedArchive, ReadsFilesWithinTheSizeLimit)
{
    QTemporaryDir dir;
    const QString zip = QDir(dir.path()).filePath("deck.zip");
    {
        QFile file(zip);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(single(ZipBuilder::deflated("ppt/presentation.xml", "<p/>")).build().bytes);
    }
    // fromFile reads the file and then builds the archive from its bytes.
    EXPECT_EQ(BoundedArchive::fromFile(zip).data("ppt/presentation.xml"), QByteArray("<p/>"));

    const QString huge = QDir(dir.path()).filePath("huge.zip");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing to one byte over the limit makes a large file without writing any data;
        // fromFile refuses it with its own size message, which differs from the constructor's.
        ASSERT_TRUE(file.resize(BoundedArchive::maxArchive + 1)); // sparse
    }
    // File-level failures come through OperatorError::description rather than WickError::message.
    auto refusal = [](const QString& path) {
        try {
            BoundedArchive::fromFile(path);
            return QString();
        } catch (const wick::OperatorError& error) {
            return error.description();
        }
    };
    EXPECT_EQ(refusal(huge), "Archive exceeds 128 MiB limit.");
    EXPECT_EQ(refusal(QDir(dir.path()).filePath("missing.zip")),
              QString::fromUtf8("The file \u201Cmissing.zip\u201D couldn\u2019t be read: No such file or directory."));
    // Only the end is compared, because the quoted name is the temporary directory's own.
    EXPECT_TRUE(refusal(dir.path()).endsWith(QString::fromUtf8("\u201D couldn\u2019t be opened: Is a directory.")))
        << refusal(dir.path()).toStdString();
}

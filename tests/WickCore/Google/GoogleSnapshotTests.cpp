/*
 * Checks the JSON coding of GoogleSnapshot, GooglePageAsset and GooglePresentationSource. A fixed
 * two-page manifest is written with sorted keys, compared to a golden text and decoded back. Dates
 * must round-trip exactly, and every key is required when decoding. Page filenames must match
 * their 1-based index, and sources compare and decode with their snapshot ID and mode.
 */
#include "WickCore/Google/GoogleSnapshot.h"

#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"
#include "WickCore/Google/GooglePresentationSource.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace wick;
using platform::JsonDecodeError;
using platform::JsonKeyOrder;
using platform::Uuid;

namespace {

const GoogleDeckID deck = *GoogleDeckID::fromRawValue(u"deck_ID-0123");
const Uuid snapshotID = *Uuid::parse(u"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

// The default date has six decimal places and page 2 has a fractional width of 1600.5; the golden
// text keeps both as written.
GoogleSnapshot manifest(double importedAt = 756864000.123456)
{
    return GoogleSnapshot(snapshotID, deck, "Review", QString(64, u'a'), QString(64, u'b'), importedAt,
                          {GooglePageAsset{"p1", "page-001.png", QString(64, u'c'), 1600, 900},
                           GooglePageAsset{"g2_0", "page-002.png", QString(64, u'd'), 1600.5, 900}});
}

QByteArray sorted(const platform::JsonValue& value)
{
    return platform::writeJson(value, JsonKeyOrder::Sorted);
}

} // namespace

TEST(GoogleSnapshot, GoldenManifest)
{
    const GoogleSnapshot snapshot = manifest();
    EXPECT_EQ(snapshot.schema, 1);
    EXPECT_EQ(snapshot.disclosure, GoogleSnapshot::disclosureSentence());
    // Keys appear alphabetically at both levels, and the slash in the disclosure is written
    // escaped.
    const QByteArray expected =
        R"({"accountFingerprint":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","deck":"deck_ID-0123",)"
        R"("disclosure":"Static Google Slides snapshot. Animations, transitions, linked\/embedded audio and video )"
        R"(are not preserved. Review page appearance before acceptance.",)"
        R"("id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","importedAt":756864000.123456,"pages":[)"
        R"({"filename":"page-001.png","height":900,"objectID":"p1","sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","width":1600},)"
        R"({"filename":"page-002.png","height":900,"objectID":"g2_0","sha256":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd","width":1600.5}],)"
        R"("revision":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","schema":1,"title":"Review"})";
    EXPECT_EQ(sorted(snapshot.toJson()), expected);
    // Decoding the golden text restores an equal snapshot.
    EXPECT_EQ(GoogleSnapshot::fromJson(platform::parseJson(expected)), snapshot);
}

TEST(GoogleSnapshot, DatesSurviveARoundTripExactly)
{
    // The values are one third past 7.5e8, a tiny negative, zero, and a value with more digits
    // than a double holds. Each must come back as the same double, and re-encoding the decoded
    // snapshot must change nothing.
    for (double seconds : {7.5e8 + 1.0 / 3.0, -1.0e-9, 0.0, 1234567890.987654321}) {
        const GoogleSnapshot first = GoogleSnapshot::fromJson(platform::parseJson(sorted(manifest(seconds).toJson())));
        const GoogleSnapshot second = GoogleSnapshot::fromJson(platform::parseJson(sorted(first.toJson())));
        EXPECT_EQ(second, first);
        EXPECT_EQ(second.importedAt, seconds);
    }
}

TEST(GoogleSnapshot, DecodingKeepsTheFileSchemaButRequiresEveryKey)
{
    // fromJson keeps schema 7 and a different disclosure exactly as read. Refusing a schema of 2
    // happens in the store, not here.
    platform::JsonValue json = manifest().toJson();
    json.insert("schema", 7);
    json.insert("disclosure", "Other.");
    const GoogleSnapshot odd = GoogleSnapshot::fromJson(json);
    EXPECT_EQ(odd.schema, 7);
    EXPECT_EQ(odd.disclosure, "Other.");

    const QStringList keys{"schema", "id", "deck", "title", "accountFingerprint", "revision", "importedAt", "pages",
                           "disclosure"};
    const platform::JsonValue whole = manifest().toJson();
    // Drops one top-level key at a time, and each removal must throw JsonDecodeError.
    for (const QString& missing : keys) {
        platform::JsonValue partial = platform::JsonValue::object();
        for (const auto& [key, value] : whole.members()) {
            if (key != missing)
                partial.insert(key, value);
        }
        EXPECT_THROW(GoogleSnapshot::fromJson(partial), JsonDecodeError) << missing.toStdString();
    }
    // Does the same for every key of a page.
    for (const char* missing : {"objectID", "filename", "sha256", "width", "height"}) {
        const platform::JsonValue page = manifest().pages[0].toJson();
        platform::JsonValue partial = platform::JsonValue::object();
        for (const auto& [key, value] : page.members()) {
            if (key != QLatin1String(missing))
                partial.insert(key, value);
        }
        EXPECT_THROW(GooglePageAsset::fromJson(partial), JsonDecodeError) << missing;
    }
}

TEST(GooglePageAsset, OnlyThePageOwnNameBecomesAPath)
{
    GooglePageAsset page{"p", "page-001.png", QString(64, u'0'), 1, 1};
    // Numbers are padded to three digits, and larger numbers keep all their digits.
    EXPECT_EQ(GooglePageAsset::expectedFilename(1), "page-001.png");
    EXPECT_EQ(GooglePageAsset::expectedFilename(42), "page-042.png");
    EXPECT_EQ(GooglePageAsset::expectedFilename(1234), "page-1234.png");
    struct Case {
        QString filename;
        qsizetype page;
        bool accepted;
    };
    // A name is accepted only when it equals expectedFilename for the given index. A wrong index,
    // missing padding, directory parts, an absolute path, an upper-case extension and page 0 all
    // fail.
    const QList<Case> cases{
        {"page-001.png", 1, true},     {"page-002.png", 2, true},   {"page-001.png", 2, false},
        {"page-1.png", 1, false},      {"../x.png", 1, false},      {"page-001.png/../../x", 1, false},
        {"/tmp/page-001.png", 1, false}, {"page-001.PNG", 1, false}, {"page-000.png", 0, false},
    };
    for (const Case& c : cases) {
        page.filename = c.filename;
        EXPECT_EQ(page.hasExpectedFilename(c.page), c.accepted) << c.filename.toStdString() << " as page " << c.page;
    }
}

TEST(GooglePresentationSource, CodingAndEquality)
{
    GooglePresentationSource source{snapshotID, deck, GooglePlaybackMode::online, std::nullopt};
    // Unsorted output keeps the order id, deck, mode, and an absent snapshotID writes no key.
    EXPECT_EQ(platform::writeJson(source.toJson()),
              R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","deck":"deck_ID-0123","mode":"online"})");
    GooglePresentationSource accepted = source;
    accepted.mode = GooglePlaybackMode::offline;
    accepted.snapshotID = Uuid::random();
    EXPECT_NE(accepted, source);
    GooglePresentationSource onlySnapshot = source;
    onlySnapshot.snapshotID = accepted.snapshotID;
    // Equality includes snapshotID, so two sources that differ only there are unequal.
    EXPECT_NE(onlySnapshot, source) << "differing only in the snapshot";

    const QList<GooglePresentationSource> list{source, accepted};
    const QByteArray file = platform::writeJson(GooglePresentationSource::listToJson(list));
    EXPECT_EQ(GooglePresentationSource::listFromJson(platform::parseJson(file)), list);

    // Lower-case ID text and an explicit null snapshotID are both accepted when reading.
    const QByteArray nullSnapshot =
        R"([{"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","deck":"deck_ID-0123","mode":"offline","snapshotID":null}])";
    EXPECT_EQ(GooglePresentationSource::listFromJson(platform::parseJson(nullSnapshot))[0].snapshotID, std::nullopt);

    // Mode text is case-sensitive.
    EXPECT_THROW(GooglePresentationSource::fromJson(platform::parseJson(
                     R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","deck":"deck_ID-0123","mode":"Online"})")),
                 JsonDecodeError);
    // The deck key is required.
    EXPECT_THROW(GooglePresentationSource::fromJson(platform::parseJson(R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","mode":"online"})")),
                 JsonDecodeError);

    // A 201-character deck in the second entry makes the whole list fail, even though the first
    // entry is valid.
    const QByteArray longDeck = QByteArray(R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","deck":"deck_ID-0123","mode":"online"},)")
        + R"({"id":"1A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","deck":")" + QByteArray(201, 'x') + R"(","mode":"online"}])";
    try {
        GooglePresentationSource::listFromJson(platform::parseJson(longDeck));
        ADD_FAILURE() << "the list was read";
    } catch (const WickError& error) {
        EXPECT_EQ(error.message(), "Invalid cached Google deck identifier.");
    }

    QStringList modes;
    // allGooglePlaybackModes lists offline before online, and text() gives their lower-case names.
    for (GooglePlaybackMode mode : allGooglePlaybackModes)
        modes << text(mode);
    EXPECT_EQ(modes, (QStringList{"offline", "online"}));
}

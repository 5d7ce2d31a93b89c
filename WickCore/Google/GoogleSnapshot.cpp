/*
 * Serialises snapshot manifests and their page records to and from JSON, and compares them. Text
 * fields are compared through canonicallyEqual, while ids and numbers are compared exactly.
 * fromJson keeps the schema and disclosure the file holds instead of the constructor's values, so
 * the snapshot cache can check them.
 */
#include "WickCore/Google/GoogleSnapshot.h"

#include "WickCore/Show/CanonicalText.h"
#include "WickCore/Show/RecordCoding.h"

namespace wick {

QString GooglePageAsset::expectedFilename(qsizetype pageNumber)
{
    // Zero-padded to at least three digits: 1 gives page-001.png, 42 gives page-042.png and 1000
    // gives page-1000.png.
    return QStringLiteral("page-%1.png").arg(pageNumber, 3, 10, QLatin1Char('0'));
}

bool GooglePageAsset::hasExpectedFilename(qsizetype pageNumber) const
{
    // Page numbers below 1 never match, and the comparison is exact, so "Page-001.png" or
    // "../page-001.png" fail for page 1.
    return pageNumber >= 1 && filename == expectedFilename(pageNumber);
}

platform::JsonValue GooglePageAsset::toJson() const
{
    platform::JsonValue json = platform::JsonValue::object();
    json.insert(QStringLiteral("objectID"), objectID);
    json.insert(QStringLiteral("filename"), filename);
    json.insert(QStringLiteral("sha256"), sha256);
    json.insert(QStringLiteral("width"), width);
    json.insert(QStringLiteral("height"), height);
    return json;
}

GooglePageAsset GooglePageAsset::fromJson(const platform::JsonValue& json)
{
    return GooglePageAsset{
        .objectID = json.at(u"objectID").toString(),
        .filename = json.at(u"filename").toString(),
        .sha256 = json.at(u"sha256").toString(),
        .width = json.at(u"width").toDouble(),
        .height = json.at(u"height").toDouble(),
    };
}

// width and height are doubles compared with ==, so values decoded from JSON must match exactly.
bool operator==(const GooglePageAsset& a, const GooglePageAsset& b)
{
    return canonicallyEqual(a.objectID, b.objectID) && canonicallyEqual(a.filename, b.filename)
        && canonicallyEqual(a.sha256, b.sha256) && a.width == b.width && a.height == b.height;
}

QString GoogleSnapshot::disclosureSentence()
{
    return QStringLiteral("Static Google Slides snapshot. Animations, transitions, linked/embedded audio "
                          "and video are not preserved. Review page appearance before acceptance.");
}

// A newly built manifest always gets currentSchema and the current disclosure sentence.
GoogleSnapshot::GoogleSnapshot(platform::Uuid id, GoogleDeckID deck, QString title, QString accountFingerprint,
                               QString revision, double importedAt, QList<GooglePageAsset> pages)
    : id(id)
    , deck(std::move(deck))
    , title(std::move(title))
    , accountFingerprint(std::move(accountFingerprint))
    , revision(std::move(revision))
    , importedAt(importedAt)
    , pages(std::move(pages))
    , disclosure(disclosureSentence())
{
}

platform::JsonValue GoogleSnapshot::toJson() const
{
    platform::JsonValue json = platform::JsonValue::object();
    // The schema is written as stored, so a decoded manifest round-trips with its own schema.
    json.insert(QStringLiteral("schema"), schema);
    json.insert(QStringLiteral("id"), coding::uuid(id));
    json.insert(QStringLiteral("deck"), deck.toJson());
    json.insert(QStringLiteral("title"), title);
    json.insert(QStringLiteral("accountFingerprint"), accountFingerprint);
    json.insert(QStringLiteral("revision"), revision);
    json.insert(QStringLiteral("importedAt"), importedAt);
    json.insert(QStringLiteral("pages"), coding::list(pages));
    json.insert(QStringLiteral("disclosure"), disclosure);
    return json;
}

GoogleSnapshot GoogleSnapshot::fromJson(const platform::JsonValue& json)
{
    // Read before construction and set afterwards, because the constructor always sets
    // currentSchema.
    const qint64 schema = json.at(u"schema").toInt64();
    GoogleSnapshot snapshot(coding::readUuid(json.at(u"id")), GoogleDeckID::fromJson(json.at(u"deck")),
                            json.at(u"title").toString(), json.at(u"accountFingerprint").toString(),
                            json.at(u"revision").toString(), json.at(u"importedAt").toDouble(),
                            coding::readList<GooglePageAsset>(json.at(u"pages")));
    snapshot.schema = schema;
    // Overrides the constructor's sentence with the file's text, which may differ.
    snapshot.disclosure = json.at(u"disclosure").toString();
    return snapshot;
}

bool operator==(const GoogleSnapshot& a, const GoogleSnapshot& b)
{
    return a.schema == b.schema && a.id == b.id && a.deck == b.deck && canonicallyEqual(a.title, b.title)
        && canonicallyEqual(a.accountFingerprint, b.accountFingerprint)
        && canonicallyEqual(a.revision, b.revision) && a.importedAt == b.importedAt && a.pages == b.pages
        && canonicallyEqual(a.disclosure, b.disclosure);
}

} // namespace wick

#pragma once

#include "Platform/Core/Json.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Google/GoogleDeckID.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

namespace wick {

// One page of a snapshot manifest. `filename` comes from disk when a manifest is read: it must
// pass hasExpectedFilename before it is joined to a folder.
struct GooglePageAsset {
    QString objectID;  // the page's object identifier in the Slides API
    QString filename;  // "page-%03d.png", counted from 1
    QString sha256;    // GoogleHash form of the page's PNG bytes
    double width = 0;  // pixels
    double height = 0;

    // "page-001.png" for page number 1; pages past 999 get more digits, as "%03d" writes them.
    static QString expectedFilename(qsizetype pageNumber);
    // True only when `filename` is exactly the name of page `pageNumber` (counted from 1): no
    // other name, and so nothing that could leave the snapshot folder, becomes a path.
    bool hasExpectedFilename(qsizetype pageNumber) const;

    platform::JsonValue toJson() const;
    static GooglePageAsset fromJson(const platform::JsonValue& json);

    friend bool operator==(const GooglePageAsset& a, const GooglePageAsset& b);
};

// The manifest of one offline snapshot ("manifest.json"). A decoded manifest keeps whatever schema
// and disclosure its file holds; the snapshot cache checks them.
struct GoogleSnapshot {
    static constexpr qint64 currentSchema = 1;
    static QString disclosureSentence();

    GoogleSnapshot(platform::Uuid id, GoogleDeckID deck, QString title, QString accountFingerprint,
                   QString revision, double importedAt, QList<GooglePageAsset> pages);

    qint64 schema = currentSchema;
    platform::Uuid id;          // also the name of its folder in the cache
    GoogleDeckID deck;
    QString title;
    QString accountFingerprint; // GoogleHash form
    QString revision;           // GoogleHash form
    double importedAt = 0;      // seconds since 1 January 2001 UTC (platform::ReferenceDate)
    QList<GooglePageAsset> pages;  // in presentation order
    QString disclosure;

    platform::JsonValue toJson() const;
    static GoogleSnapshot fromJson(const platform::JsonValue& json);

    friend bool operator==(const GoogleSnapshot& a, const GoogleSnapshot& b);
};

// A snapshot candidate awaiting the operator's acceptance: the manifest and one PNG per page in
// the order of manifest.pages, held in memory until the cache stores them.
struct PreparedGoogleSnapshot {
    GoogleSnapshot manifest;
    QList<QByteArray> images;
};

} // namespace wick

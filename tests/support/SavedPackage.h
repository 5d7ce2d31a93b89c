#pragma once

#include <QString>
#include <QTemporaryDir>

// Real timeline packages for the tests of opening: each written by a model's own save.
namespace wick::test {

// A package saved from a fresh show titled TITLE in FOLDER ("TITLE.stagelarkshow"), once the
// model's save has finished.
QString savedPackage(const QTemporaryDir& folder, const QString& title);

// Two packages side by side, "show1" and "show2", in a folder of their own.
struct Packages {
    QTemporaryDir folder;
    const QString first = savedPackage(folder, QStringLiteral("show1"));
    const QString second = savedPackage(folder, QStringLiteral("show2"));
};

} // namespace wick::test

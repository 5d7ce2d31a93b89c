/*
 * Writes a real package by saving a fresh model through ModelRig, waiting until the save finishes,
 * and checking that the package exists as a folder.
 */
#include "support/SavedPackage.h"

#include "support/ModelRig.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace wick::test {

QString savedPackage(const QTemporaryDir& folder, const QString& title)
{
    ModelRig rig(true);
    rig->rename(title);
    const QString path = folder.filePath(title + QStringLiteral(".stagelarkshow"));
    rig->save(path);
    // These expectations are non-fatal, so the path is returned even when the save failed or never
    // finished.
    EXPECT_TRUE(waitUntil([&] { return !rig->working(); }));
    EXPECT_TRUE(QDir(path).exists());
    return path;
}

} // namespace wick::test

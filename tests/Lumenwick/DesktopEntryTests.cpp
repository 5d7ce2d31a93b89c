// The desktop entry `make run` installs: the program in ~/.local/bin under the name the entry
// starts, the entry with its file argument and package type, the icon, and the package type's
// glob; the desktop's own launcher starts the program from the entry without ~/.local/bin on PATH.
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Runs the install script for BINARY with HOME as the home folder; its standard error when it failed.
QString install(const QString& home, const QString& binary)
{
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    install.setProcessEnvironment(environment);
    install.start(QStringLiteral(WICK_SOURCE_DIR "/scripts/install-desktop-entry"), {binary});
    if (!install.waitForFinished(30'000))
        return QStringLiteral("the install did not finish");
    return install.exitCode() == 0 ? QString() : QString::fromUtf8(install.readAllStandardError());
}

// The entry's Exec line as written, without the key.
QString execLine(const QString& entryPath)
{
    QFile entry(entryPath);
    if (!entry.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : entry.readAll().split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    return {};
}

} // namespace

TEST(DesktopEntry, InstallsTheEntryTheIconAndThePackageTypeForTheUser)
{
    QTemporaryDir home;
    ASSERT_EQ(install(home.path(), QStringLiteral(LUMENWICK_BINARY)), "");

    const QDir root(home.path());
    const QFileInfo link(root.filePath(QStringLiteral(".local/bin/lumenwick")));
    EXPECT_TRUE(link.isSymLink());
    EXPECT_EQ(link.canonicalFilePath(), QFileInfo(QStringLiteral(LUMENWICK_BINARY)).canonicalFilePath());

    const QString entryPath = root.filePath(QStringLiteral(".local/share/applications/lumenwick.desktop"));
    QSettings entry(entryPath, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(entry.value(QStringLiteral("Type")).toString(), "Application");
    // The link by its full path, quoted: the desktop's PATH need not hold ~/.local/bin.
    EXPECT_EQ(execLine(entryPath), QLatin1Char('"') + link.filePath() + QStringLiteral("\" %F"));
    EXPECT_EQ(entry.value(QStringLiteral("Name")).toString(), "Lumenwick");
    EXPECT_EQ(entry.value(QStringLiteral("Icon")).toString(), "lumenwick");
    EXPECT_TRUE(entry.value(QStringLiteral("MimeType")).toString().contains("application/x-stagelark-show"));
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral(".local/share/icons/hicolor/scalable/apps/lumenwick.svg"))));

    QFile mime(root.filePath(QStringLiteral(".local/share/mime/packages/lumenwick.xml")));
    ASSERT_TRUE(mime.open(QIODevice::ReadOnly));
    const QByteArray types = mime.readAll();
    EXPECT_TRUE(types.contains(R"(<mime-type type="application/x-stagelark-show">)"));
    EXPECT_TRUE(types.contains(R"(<glob pattern="*.stagelarkshow" case-sensitive="true"/>)"));
}

TEST(DesktopEntry, TheDesktopsLauncherStartsTheProgramWithoutLocalBinOnPath)
{
    // A home whose name needs every escape of an Exec line, and a stand-in for the program that
    // writes down the arguments it was started with.
    QTemporaryDir root;
    const QString home = QDir(root.path()).filePath(QStringLiteral("Stage hand $HOME `x` \"q\" back\\slash"));
    ASSERT_TRUE(QDir().mkpath(home));
    const QString said = QDir(root.path()).filePath(QStringLiteral("arguments"));
    const QString standIn = QDir(root.path()).filePath(QStringLiteral("stand-in"));
    {
        QFile script(standIn);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n").arg(said).toUtf8());
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    ASSERT_EQ(install(home, standIn), "");
    const QString package = QDir(root.path()).filePath(QStringLiteral("Gala night.stagelarkshow"));
    ASSERT_TRUE(QDir().mkpath(package));

    // GLib's launcher reads the entry as a desktop shell does, with a PATH of the system's folders.
    QProcess launch;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), home);
    launch.setProcessEnvironment(environment);
    launch.start(QStringLiteral("gio"), {QStringLiteral("launch"),
                                         QDir(home).filePath(QStringLiteral(".local/share/applications/lumenwick.desktop")),
                                         package});
    ASSERT_TRUE(launch.waitForFinished(30'000));
    ASSERT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString();
    // The launcher does not wait for the program; the bound only decides how long this test looks.
    for (int waited = 0; waited < 300 && !QFileInfo::exists(said); ++waited)
        QThread::msleep(100);
    QFile arguments(said);
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly)) << "the program was not started";
    EXPECT_EQ(QString::fromUtf8(arguments.readAll()), package + QLatin1Char('\n'));
}

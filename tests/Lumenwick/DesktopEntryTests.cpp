// The desktop entry `make run` installs: the program on PATH under the name the entry starts, the
// entry with its file argument and package type, the icon, and the package type's glob.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(DesktopEntry, InstallsTheEntryTheIconAndThePackageTypeForTheUser)
{
    QTemporaryDir home;
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    install.setProcessEnvironment(environment);
    install.start(QStringLiteral(WICK_SOURCE_DIR "/scripts/install-desktop-entry"), {QStringLiteral(LUMENWICK_BINARY)});
    ASSERT_TRUE(install.waitForFinished(30'000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QDir root(home.path());
    const QFileInfo link(root.filePath(QStringLiteral(".local/bin/lumenwick")));
    EXPECT_TRUE(link.isSymLink());
    EXPECT_EQ(link.canonicalFilePath(), QFileInfo(QStringLiteral(LUMENWICK_BINARY)).canonicalFilePath());

    const QString entryPath = root.filePath(QStringLiteral(".local/share/applications/lumenwick.desktop"));
    QSettings entry(entryPath, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(entry.value(QStringLiteral("Type")).toString(), "Application");
    EXPECT_EQ(entry.value(QStringLiteral("Exec")).toString(), "lumenwick %F");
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

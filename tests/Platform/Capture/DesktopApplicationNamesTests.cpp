/*
 * Tests DesktopApplicationNames. parse() reads only a leading [Desktop Entry] group of type
 * Application into a name, a StartupWMClass and a hidden flag. An instance built from an ordered
 * list of folders answers nameFor(windowClass, instance). An earlier folder's file shadows a later
 * folder's file of the same name. A folder is read again when its modification time changes. Only
 * top-level regular files are read, within size and count limits. defaultFolders() builds the
 * folder list from the XDG data variables.
 */
#include "Platform/Capture/DesktopApplicationNames.h"

#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wick;
using platform::DesktopApplicationNames;

namespace {

// ASSERT_TRUE in this void helper only leaves the helper; the calling test keeps running after the
// failure is recorded.
void write(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
}

// MORE goes after the Name line, so a Name inside it is a second Name, as in "first Name wins".
QByteArray entry(const QByteArray& name, const QByteArray& more = {})
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\n" + more;
}

TEST(DesktopApplicationNames, ReadsTheMainGroupOfAnApplicationEntry)
{
    // A nullopt name means parse() must return nothing; wmClass and hidden are then not checked.
    struct Case {
        const char* what;
        QByteArray text;
        std::optional<QString> name;  // nullopt: no entry
        QString wmClass;
        bool hidden = false;
    };
    const QList<Case> cases{
        {"plain", entry("Files"), "Files", {}},
        {"class", entry("Web", "StartupWMClass=chromium\n"), "Web", "chromium"},
        {"blanks around the sign", "[Desktop Entry]\nType = Application\nName = Spaced \n", "Spaced", {}},
        {"CRLF and comments", "# c\r\n[Desktop Entry]\r\n#Name=No\r\nType=Application\r\nName=Crlf\r\n", "Crlf", {}},
        {"localised names ignored", entry("Mail", "Name[de]=Post\n"), "Mail", {}},
        {"localised before the plain one", "[Desktop Entry]\nName[fr]=Courrier\nType=Application\nName=Mail\n",
         "Mail", {}},
        {"first Name wins", entry("One", "Name=Two\n"), "One", {}},
        {"escapes", entry("A\\sB\\\\C\\tD"), "A B\\C D", {}},
        {"line breaks and controls become one space", entry("Evil\\nName\x01\x7f" "End"), "Evil Name End", {}},
        {"UTF-8", entry("Pr\xc3\xa4sentation"), QString::fromUtf8("Pr\xc3\xa4sentation"), {}},
        {"broken UTF-8 replaced", entry("Bad\xff"), QString("Bad") + QChar::ReplacementCharacter, {}},
        {"later groups ignored", entry("Main", "[Desktop Action New]\nName=Action\nStartupWMClass=x\n"), "Main", {}},
        {"hidden", entry("Gone", "Hidden=true\n"), "Gone", {}, true},
        {"a link entry", "[Desktop Entry]\nType=Link\nName=Site\n", std::nullopt, {}},
        {"no type", "[Desktop Entry]\nName=Typeless\n", std::nullopt, {}},
        {"no name", "[Desktop Entry]\nType=Application\n", std::nullopt, {}},
        {"empty name", entry(""), std::nullopt, {}},
        {"blank name", entry("  \\s "), std::nullopt, {}},
        {"another group first", "[Other]\nName=X\n[Desktop Entry]\nType=Application\nName=Y\n", std::nullopt, {}},
        {"no group", "Type=Application\nName=Loose\n", std::nullopt, {}},
        {"empty", "", std::nullopt, {}},
        {"binary", QByteArray("\0\1\2[\0]=\n", 9), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = DesktopApplicationNames::parse(c.text);
        // This is fatal, because comparing the fields of a missing result would mean nothing.
        ASSERT_EQ(parsed.has_value(), c.name.has_value());
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->name, *c.name);
        EXPECT_EQ(parsed->startupWMClass, c.wmClass);
        EXPECT_EQ(parsed->hidden, c.hidden);
    }

    // A name is cut to what can be shown.
    const auto longName = DesktopApplicationNames::parse(entry(QByteArray(5000, 'n')));
    ASSERT_TRUE(longName);
    // A 5000-character name is cut to exactly maxNameCharacters.
    EXPECT_EQ(longName->name.size(), DesktopApplicationNames::maxNameCharacters);
}

TEST(DesktopApplicationNames, FindsAWindowsApplicationByItsDeclaredClassThenByFileName)
{
    QTemporaryDir home;
    QTemporaryDir system;
    write(system.filePath("chromium.desktop"), entry("Chromium Web Browser", "StartupWMClass=chromium\n"));
    write(system.filePath("org.example.Viewer.desktop"), entry("Viewer"));
    write(system.filePath("firefox-esr.desktop"), entry("Firefox ESR", "StartupWMClass=Firefox\n"));
    write(system.filePath("editor.desktop"), entry("System Editor"));
    write(system.filePath("removed.desktop"), entry("Removed"));
    write(system.filePath("notes.desktop"), entry("Notes"));
    // The user's own folder comes first: its entries replace, and hide, the system's.
    write(home.filePath("editor.desktop"), entry("My Editor"));
    write(home.filePath("removed.desktop"), entry("Removed", "Hidden=true\n"));
    write(home.filePath("notes.desktop"), "[Desktop Entry]\nType=Link\nName=Notes link\n");

    // The list order sets the priority: home is searched before system.
    DesktopApplicationNames names({home.path(), system.path()});
    struct Case {
        const char* windowClass;
        const char* instance;
        QString expected;
    };
    // A window matches by its instance, then by its class, against declared StartupWMClass values,
    // then against file names without ".desktop", ignoring case. "Removed" and "Notes" come back
    // empty because the home file shadows the system file even though it is hidden or not an
    // application.
    const QList<Case> cases{
        {"Chromium", "chromium", "Chromium Web Browser"},  // the instance is the declared class
        {"Firefox", "Navigator", "Firefox ESR"},           // the class is
        {"Chromium", "helper", "Chromium Web Browser"},    // the file name, case ignored
        {"Org.example.Viewer", "viewer", "Viewer"},
        {"Editor", "editor", "My Editor"},
        {"Removed", "removed", ""},
        {"Notes", "notes", ""},  // the user's file is not an application, and still replaces the system's
        {"Unknown", "unknown", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowClass);
        EXPECT_EQ(names.nameFor(c.windowClass, c.instance), c.expected);
    }

    // A folder that changes is read again (its time set apart, whatever the file system's clock
    // granularity).
    write(home.filePath("unknown.desktop"), entry("Newcomer"));
    // The mtime is moved 5 seconds past its current value, so it differs from the cached one even
    // if the write fell in the same clock tick.
    const QByteArray folder = QFile::encodeName(home.path());
    struct stat before {};
    ASSERT_EQ(::stat(folder.constData(), &before), 0);
    // later[0] keeps the access time; only the modification time in later[1] changes.
    timespec later[2] = {before.st_atim, before.st_mtim};
    later[1].tv_sec += 5;
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.constData(), later, 0), 0);
    // This lookup sees the changed folder time and reads it again, so the new unknown.desktop is
    // found.
    EXPECT_EQ(names.nameFor("Unknown", "unknown"), "Newcomer");
}

TEST(DesktopApplicationNames, ReadsOnlyBoundedRegularFilesAtTheTopOfEachFolder)
{
    QTemporaryDir folder;
    QTemporaryDir outside;
    write(outside.filePath("secret.desktop"), entry("Through a link"));
    // A symlink inside the folder points at a file in another folder.
    ASSERT_EQ(::symlink(QFile::encodeName(outside.filePath("secret.desktop")).constData(),
                        QFile::encodeName(folder.filePath("linked.desktop")).constData()),
              0);
    // Opening a FIFO for reading could wait for a writer; the lookup below must return rather than
    // hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath("fifo.desktop")).constData(), 0600), 0);
    QByteArray large = entry("Large");
    // The entry plus maxFileBytes of padding is larger than the limit by the entry's own size.
    large.append(QByteArray(DesktopApplicationNames::maxFileBytes, '#'));
    write(folder.filePath("large.desktop"), large);
    QByteArray justFits = entry("Fits");
    // Padded to exactly maxFileBytes, so the size limit is inclusive.
    justFits.append(QByteArray(DesktopApplicationNames::maxFileBytes - justFits.size(), '#'));
    write(folder.filePath("fits.desktop"), justFits);
    ASSERT_TRUE(QDir(folder.path()).mkpath("nested"));
    write(folder.filePath("nested/deep.desktop"), entry("Deep"));
    ASSERT_TRUE(QDir(folder.path()).mkpath("dir.desktop"));
    write(folder.filePath(".hidden.desktop"), entry("Dot"));

    // A folder that does not exist sits in the list; construction and lookups must still work.
    DesktopApplicationNames names({folder.path(), folder.filePath("missing")});
    EXPECT_EQ(names.nameFor("Linked", "linked"), "") << "a link is not followed";
    EXPECT_EQ(names.nameFor("Fifo", "fifo"), "") << "a FIFO neither blocks nor counts";
    EXPECT_EQ(names.nameFor("Large", "large"), "");
    EXPECT_EQ(names.nameFor("Fits", "fits"), "Fits");
    EXPECT_EQ(names.nameFor("Deep", "deep"), "");
    EXPECT_EQ(names.nameFor("Dir", "dir"), "");
    EXPECT_EQ(names.nameFor(".hidden", ".hidden"), "");
}

TEST(DesktopApplicationNames, AFolderOfManyFilesIsReadOnlyUpToItsLimit)
{
    QTemporaryDir folder;
    // The count is 200 over the limit; zero-padded names such as app00042 keep every file
    // distinct.
    const int files = DesktopApplicationNames::maxFiles + 200;
    for (int i = 0; i < files; ++i)
        write(folder.filePath(QStringLiteral("app%1.desktop").arg(i, 5, 10, QLatin1Char('0'))),
              entry("App " + QByteArray::number(i)));
    DesktopApplicationNames names({folder.path()});
    int found = 0;
    for (int i = 0; i < files; ++i)
        found += !names.nameFor(QStringLiteral("app%1").arg(i, 5, 10, QLatin1Char('0')), {}).isEmpty();
    // Exactly maxFiles names are found, whichever files were read.
    EXPECT_EQ(found, DesktopApplicationNames::maxFiles);
}

TEST(DesktopApplicationNames, TheDefaultFoldersFollowTheXdgVariables)
{
    // The caller's values are saved and put back at the end, so later tests see the same
    // environment.
    const QByteArray home = qgetenv("XDG_DATA_HOME");
    const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", "/data/home");
    // Traced: "relative/two" and the empty item are dropped, "/three/" loses its trailing slash,
    // and the second "/one" is dropped as a duplicate. With the home folder that leaves three
    // entries.
    qputenv("XDG_DATA_DIRS", "/one:relative/two::/three/:/one");
    EXPECT_EQ(DesktopApplicationNames::defaultFolders(),
              (QStringList{"/data/home/applications", "/one/applications", "/three/applications"}));
    // A relative XDG_DATA_HOME falls back to ~/.local/share. An unset XDG_DATA_DIRS gives
    // /usr/local/share and /usr/share.
    qputenv("XDG_DATA_HOME", "relative");
    qunsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(DesktopApplicationNames::defaultFolders(),
              (QStringList{QDir::homePath() + "/.local/share/applications", "/usr/local/share/applications",
                           "/usr/share/applications"}));
    // Both EXPECTs above are non-fatal, so the restore runs even after a mismatch.
    home.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", home);
    dirs.isNull() ? qunsetenv("XDG_DATA_DIRS") : qputenv("XDG_DATA_DIRS", dirs);
}

} // namespace

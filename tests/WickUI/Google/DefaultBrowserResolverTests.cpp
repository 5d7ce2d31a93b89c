/*
 * Checks which window class `XdgDefaultBrowserResolver` names for the https link, using XDG files
 * written into a temporary folder. The user's `mimeapps.list` is read before the system's, and
 * only its `[Default Applications]` entry for `x-scheme-handler/https` counts. The first listed
 * desktop file that exists is used. Its result is the `StartupWMClass` of `[Desktop Entry]` with a
 * capital first letter, or else the file name without `.desktop`. A listed path is never followed,
 * and no handler gives `std::nullopt`.
 */
#include "WickUI/Google/DefaultBrowserResolver.h"

#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wick;

namespace {

// The XDG folders of one case: the user's configuration and data, and empty system folders, so
// nothing of the machine's own setup takes part.
class XdgFolders {
public:
    // Saves each variable first so the destructor can put the machine's setup back once the case
    // ends.
    XdgFolders()
    {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS",
                                 "XDG_CURRENT_DESKTOP"}) {
            m_saved.append({name, qgetenv(name)});
        }
        QDir(m_root.path()).mkpath("config");
        QDir(m_root.path()).mkpath("data/applications");
        QDir(m_root.path()).mkpath("system-config");
        QDir(m_root.path()).mkpath("system-data/applications");
        qputenv("XDG_CONFIG_HOME", m_root.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", m_root.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_DIRS", m_root.filePath("system-config").toUtf8());
        qputenv("XDG_DATA_DIRS", m_root.filePath("system-data").toUtf8());
        // Unset so that the machine's desktop name cannot take part in the lookup.
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    ~XdgFolders()
    {
        // `qgetenv` returns a null array for an unset variable, which tells apart a variable that
        // was unset from one that was set to an empty value.
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    void write(const QString& relative, const QByteArray& text)
    {
        QFile file(m_root.filePath(relative));
        // A failed `ASSERT` here returns only from `write`, not from the test, which then goes on
        // without the file.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

private:
    QTemporaryDir m_root;
    QList<std::pair<const char*, QByteArray>> m_saved;
};

// `StartupWMClass=chromium` gives the expected `Chromium`. The action's `other` class must be
// ignored, because only `[Desktop Entry]` counts.
const QByteArray chromium = "[Desktop Entry]\nName=Chromium Web Browser\nExec=/usr/bin/chromium %U\n"
                            "StartupWMClass=chromium\n[Desktop Action new-window]\nStartupWMClass=other\n";
// Has no `StartupWMClass`, so the resolver falls back to the file name `firefox-esr`.
const QByteArray firefox = "[Desktop Entry]\nName=Firefox ESR\nExec=/usr/lib/firefox-esr/firefox-esr %u\n";

} // namespace

TEST(DefaultBrowserResolver, NamesTheWindowClassOfTheDefaultHttpsHandler)
{
    struct Case {
        const char* name;
        QByteArray userList;    // the user's mimeapps.list ("" for none)
        QByteArray systemList;  // the system's
        std::optional<QString> expected;
    } const cases[] = {
        {"the class a desktop file declares, in the windows' spelling",
         "[Default Applications]\nx-scheme-handler/https=chromium.desktop\n", "", QString("Chromium")},
        {"without a declared class, the file name", "[Default Applications]\nx-scheme-handler/https=firefox-esr.desktop;\n",
         "", QString("firefox-esr")},
        {"the first installed one of a list", "[Default Applications]\nx-scheme-handler/https=gone.desktop;chromium.desktop\n",
         "", QString("Chromium")},
        {"the user's choice before the system's",
         "[Default Applications]\nx-scheme-handler/https=firefox-esr.desktop\n",
         "[Default Applications]\nx-scheme-handler/https=chromium.desktop\n", QString("firefox-esr")},
        {"the system's when the user has none", "", "[Default Applications]\nx-scheme-handler/https=chromium.desktop\n",
         QString("Chromium")},
        {"another group does not count", "[Added Associations]\nx-scheme-handler/https=chromium.desktop\n", "",
         std::nullopt},
        {"another scheme does not count", "[Default Applications]\nx-scheme-handler/http=chromium.desktop\n", "",
         std::nullopt},
        {"a path is never followed", "[Default Applications]\nx-scheme-handler/https=../data/applications/chromium.desktop\n",
         "", std::nullopt},
        {"nothing registered", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folders for each case, so no case's list survives into the next.
        XdgFolders folders;
        // Chromium lives in the user's data folder and Firefox in the system's, so both data
        // folders must be searched.
        folders.write("data/applications/chromium.desktop", chromium);
        folders.write("system-data/applications/firefox-esr.desktop", firefox);
        if (!c.userList.isEmpty())
            folders.write("config/mimeapps.list", c.userList);
        if (!c.systemList.isEmpty())
            folders.write("system-config/mimeapps.list", c.systemList);
        const XdgDefaultBrowserResolver resolver;
        // Only the https scheme of this link matters to the lookup.
        EXPECT_EQ(resolver.applicationID(QUrl("https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOp_-q/present")),
                  c.expected);
    }
}

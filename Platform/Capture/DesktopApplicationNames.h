#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace wick::platform {

// What the operator calls the application behind a window: the Name of the application's desktop
// entry (the .desktop files in the "applications" folder of each XDG data folder), found by the
// window's WM_CLASS as desktop environments find it: an entry whose StartupWMClass is the
// window's class or instance, else the entry whose file name is the class or instance (ignoring
// case). Earlier folders win over later ones for the same file name, as XDG_DATA_HOME does over
// XDG_DATA_DIRS; an entry marked Hidden hides the later ones of its name.
//
// The folders are read bounded: only the top level of each, at most maxFiles entries, regular
// files of at most maxFileBytes opened without following a link, names cut to
// maxNameCharacters with control characters removed. A folder that changed (its modification
// time) is read again at the next look-up. Safe to use from any thread.
class DesktopApplicationNames {
public:
    static constexpr int maxFolders = 16;
    static constexpr int maxFiles = 2048;  // per folder
    static constexpr qint64 maxFileBytes = 65536;
    static constexpr int maxNameCharacters = 128;

    // $XDG_DATA_HOME (else ~/.local/share) then each of $XDG_DATA_DIRS (else /usr/local/share and
    // /usr/share), each with "/applications"; relative entries are ignored, as the XDG rules say.
    static QStringList defaultFolders();

    explicit DesktopApplicationNames(QStringList folders = defaultFolders());

    // The application name for a window of WINDOWCLASS and INSTANCE; empty when no entry names it.
    QString nameFor(const QString& windowClass, const QString& instance);

    struct Entry {
        QString name;            // the unlocalised Name, cleaned and cut
        QString startupWMClass;  // empty when the entry has none
        bool hidden = false;     // Hidden=true: the entry counts as deleted
    };
    // The [Desktop Entry] group of BYTES; nullopt when it has none, is not an application or has
    // no usable name (a hidden entry is returned, so that it can hide others).
    static std::optional<Entry> parse(QByteArrayView bytes);

private:
    struct Table {
        QHash<QString, QString> byWMClass;   // StartupWMClass -> name
        QHash<QString, QString> byFileName;  // lower-case file name without ".desktop" -> name
    };
    void refreshLocked();

    const QStringList m_folders;
    std::mutex m_mutex;
    QList<qint64> m_stamps;  // modification times of the folders when the table was read
    bool m_loaded = false;
    Table m_table;
};

} // namespace wick::platform

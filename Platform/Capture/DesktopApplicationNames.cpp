#include "Platform/Capture/DesktopApplicationNames.h"

#include "Platform/Core/Graphemes.h"
#include "Platform/Files/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace wick::platform {

namespace {

// Desktop entry escapes in string values: \s \n \t \r \\ (an unknown escape keeps its character).
QString unescaped(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 's': out.append(' '); break;
        case 'n': out.append('\n'); break;
        case 't': out.append('\t'); break;
        case 'r': out.append('\r'); break;
        default: out.append(next); break;
        }
    }
    return QString::fromUtf8(out);
}

// Control characters (line breaks included) become spaces; runs of blanks are folded; the result
// is cut to the longest name shown.
QString cleanName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name)
        out.append(c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator
                       ? QChar(' ')
                       : c);
    return Graphemes::prefix(out.simplified(), DesktopApplicationNames::maxNameCharacters);
}

qint64 modificationStamp(const QString& folder)
{
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return -1;
    return qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// The ".desktop" file names at the top of FOLDER, at most maxFiles of them.
QStringList desktopFiles(const QString& folder)
{
    QStringList names;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(folder).constData()));
    if (!dir)
        return names;
    // Entries are looked at only up to a bound too, so a folder of a million other files costs
    // no more than one of desktop files.
    int seen = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (++seen > DesktopApplicationNames::maxFiles * 4 || names.size() >= DesktopApplicationNames::maxFiles)
            break;
        const QString name = QFile::decodeName(entry->d_name);
        if (name.size() > 8 && name.endsWith(QLatin1String(".desktop")) && !name.startsWith(QLatin1Char('.')))
            names.append(name);
    }
    // readdir's order is the file system's: sorted, the same folder always gives the same table.
    names.sort();
    return names;
}

} // namespace

QStringList DesktopApplicationNames::defaultFolders()
{
    QStringList data;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(home))
        data.append(home);
    else if (const QString user = QDir::homePath(); QDir::isAbsolutePath(user))
        data.append(user + QStringLiteral("/.local/share"));
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            data.append(dir);
    QStringList folders;
    for (const QString& dir : data) {
        const QString folder = QDir::cleanPath(dir + QStringLiteral("/applications"));
        if (!folders.contains(folder) && folders.size() < maxFolders)
            folders.append(folder);
    }
    return folders;
}

DesktopApplicationNames::DesktopApplicationNames(QStringList folders) : m_folders(folders.mid(0, maxFolders)) {}

std::optional<DesktopApplicationNames::Entry> DesktopApplicationNames::parse(QByteArrayView bytes)
{
    Entry entry;
    bool inGroup = false;
    bool seenGroup = false;
    bool application = false;
    bool haveName = false;
    bool haveClass = false;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArrayView line = bytes.sliced(start, end - start);
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (inGroup)
                break;  // the main group is over
            inGroup = line == "[Desktop Entry]";
            // The main group must come first, before any other group.
            if (!inGroup && !seenGroup)
                return std::nullopt;
            seenGroup = true;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        QByteArrayView key = line.first(equals).trimmed();
        QByteArrayView value = line.sliced(equals + 1).trimmed();
        if (key == "Type") {
            application = value == "Application";
        } else if (key == "Name" && !haveName) {
            entry.name = cleanName(unescaped(value));
            haveName = true;
        } else if (key == "StartupWMClass" && !haveClass) {
            entry.startupWMClass = unescaped(value).left(256);
            haveClass = true;
        } else if (key == "Hidden") {
            entry.hidden = value == "true";
        }
    }
    if (!seenGroup)
        return std::nullopt;
    if (entry.hidden)
        return entry;
    if (!application || entry.name.isEmpty())
        return std::nullopt;
    return entry;
}

void DesktopApplicationNames::refreshLocked()
{
    QList<qint64> stamps;
    for (const QString& folder : m_folders)
        stamps.append(modificationStamp(folder));
    if (m_loaded && stamps == m_stamps)
        return;
    Table table;
    QSet<QString> decided;  // lower-case file names an earlier folder already holds
    for (const QString& folder : m_folders) {
        for (const QString& file : desktopFiles(folder)) {
            const QString id = file.chopped(8).toLower();
            if (decided.contains(id))
                continue;
            QByteArray bytes;
            try {
                bytes = readBounded(folder + QLatin1Char('/') + file, maxFileBytes);
            } catch (const std::exception&) {
                continue;  // a link, a device, too large or unreadable: as if absent
            }
            // The first file of a name stands for it, whatever it holds.
            decided.insert(id);
            const std::optional<Entry> entry = parse(bytes);
            if (!entry || entry->hidden)
                continue;
            table.byFileName.insert(id, entry->name);
            if (!entry->startupWMClass.isEmpty() && !table.byWMClass.contains(entry->startupWMClass))
                table.byWMClass.insert(entry->startupWMClass, entry->name);
        }
    }
    m_table = std::move(table);
    m_stamps = std::move(stamps);
    m_loaded = true;
}

QString DesktopApplicationNames::nameFor(const QString& windowClass, const QString& instance)
{
    std::lock_guard lock(m_mutex);
    refreshLocked();
    for (const QString& key : {windowClass, instance})
        if (!key.isEmpty())
            if (auto found = m_table.byWMClass.constFind(key); found != m_table.byWMClass.cend())
                return *found;
    for (const QString& key : {windowClass, instance})
        if (!key.isEmpty())
            if (auto found = m_table.byFileName.constFind(key.toLower()); found != m_table.byFileName.cend())
                return *found;
    return {};
}

} // namespace wick::platform

#include "WickUI/Model/SessionFolder.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Core/Uuid.h"
#include "Platform/Files/FileOps.h"
#include "WickCore/Package/OwnerMark.h"
#include "WickCore/Package/TimelinePackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace wick::SessionFolder {

using platform::FileOps;

QString freshMedia(const QString& temporary)
{
    return QDir(temporary).filePath(kPrefix + platform::Uuid::random().text() + QLatin1Char('/') +
                                    TimelinePackage::kMediaFolder);
}

void claim(const QString& media)
{
    FileOps& files = FileOps::system();
    const QFileInfo session(QFileInfo(media).path());
    if (files.linkStatus(session.filePath()))
        return;
    const QString claiming =
        session.dir().filePath(QLatin1Char('.') + session.fileName() + QStringLiteral(".claiming"));
    files.makeFolder(claiming);
    try {
        OwnerMark::write(files, claiming);
        files.renameNoReplace(claiming, session.filePath());
    } catch (...) {
        files.removeAll(claiming);
        throw;
    }
}

void close(const QString& session)
{
    QStringList inside = QDir(session).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    inside.removeAll(OwnerMark::kFileName);
    // Anything else still there keeps the folder and its mark: a later start removes it once this
    // process is gone.
    if (!inside.isEmpty())
        return;
    QFile::remove(QDir(session).filePath(OwnerMark::kFileName));
    QDir().rmdir(session);
}

void remove(const QString& media)
{
    QDir(media).removeRecursively();
    close(QFileInfo(media).path());
}

void removeAbandoned(const QString& temporary)
{
    static const QRegularExpression name(QStringLiteral(
        "^Stagelark-session-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    FileOps& files = FileOps::system();
    const QStringList entries =
        QDir(temporary).entryList({kPrefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System,
                                  QDir::NoSort);
    for (const QString& entry : entries) {
        if (!name.match(entry).hasMatch())
            continue;
        const QString session = QDir(temporary).filePath(entry);
        if (OwnerMark::abandoned(files, session))
            files.removeAll(session);
    }
}

} // namespace wick::SessionFolder

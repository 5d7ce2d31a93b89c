#include "Platform/Imaging/FontCatalog.h"

#include <QFontDatabase>
#include <QHash>
#include <QMutex>
#include <QStringList>

namespace wick::platform::FontCatalog {

namespace {

const QHash<QString, QString>& aliases()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("helvetica"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("helvetica neue"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("arial"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("times"), QStringLiteral("Liberation Serif")},
        {QStringLiteral("times new roman"), QStringLiteral("Liberation Serif")},
        {QStringLiteral("courier"), QStringLiteral("Liberation Mono")},
        {QStringLiteral("courier new"), QStringLiteral("Liberation Mono")},
        {QStringLiteral("calibri"), QStringLiteral("Carlito")},
        {QStringLiteral("cambria"), QStringLiteral("Caladea")},
    };
    return table;
}

// Lower-cased family name -> the name as the database lists it. The database lists a family
// that several foundries provide as "Name [foundry]"; the plain name is kept as well.
QHash<QString, QString> installedFamilies()
{
    QHash<QString, QString> installed;
    const QStringList families = QFontDatabase::families();
    for (const QString& listed : families) {
        installed.insert(listed.toLower(), listed);
        const qsizetype bracket = listed.indexOf(QStringLiteral(" ["));
        if (bracket > 0 && listed.endsWith(u']'))
            installed.insert(listed.left(bracket).toLower(), listed);
    }
    return installed;
}

const QHash<QString, QString>& installed()
{
    static QMutex mutex;
    static std::optional<QHash<QString, QString>> cache;
    QMutexLocker lock(&mutex);
    if (!cache)
        cache = installedFamilies();
    return *cache;
}

} // namespace

std::optional<QString> resolve(const QString& family)
{
    // The name exactly as requested: " Arial" with a blank is another name than "Arial".
    const QString key = family.toLower();
    if (key.isEmpty())
        return std::nullopt;
    const auto& listed = installed();
    if (const auto found = listed.constFind(key); found != listed.cend())
        return *found;
    if (const auto alias = aliases().constFind(key); alias != aliases().cend()) {
        if (const auto target = listed.constFind(alias->toLower()); target != listed.cend())
            return *target;
    }
    return std::nullopt;
}

bool exists(const QString& family)
{
    return resolve(family).has_value();
}

QString systemFamily()
{
    for (const char* candidate : {"DejaVu Sans", "Liberation Sans"}) {
        if (auto family = resolve(QString::fromLatin1(candidate)))
            return *family;
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont font(const QString& family, double pixels, int dpi)
{
    QFont font(resolve(family).value_or(systemFamily()));
    // Point sizes are the only fractional size Qt takes; on a device of DPI dots per inch one
    // point is DPI / 72 pixels.
    font.setPointSizeF(pixels * 72.0 / double(dpi > 0 ? dpi : 96));
    font.setKerning(true);
    return font;
}

} // namespace wick::platform::FontCatalog

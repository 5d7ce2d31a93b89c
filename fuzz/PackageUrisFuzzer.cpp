// Feeds arbitrary text, split at newlines into URIs, to the check of package URIs received over
// the session bus: whatever it takes must be a local package folder, never more than one request
// may hold.
#include "Lumenwick/PackageUris.h"

#include "WickCore/Package/TimelinePackage.h"

#include <QFileInfo>

#include <cstdint>
#include <cstdlib>

using namespace wick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList uris = text.split(QLatin1Char('\n'));
    const QList<QUrl> packages = PackageUris::fromOutside(uris);
    if (packages.size() > PackageUris::kMaxCount || packages.size() > uris.size())
        std::abort();
    for (const QUrl& package : packages) {
        const QFileInfo info(package.toLocalFile());
        if (!package.isLocalFile() || !info.isAbsolute() || !info.isDir()
            || info.suffix() != TimelinePackage::kPackageExtension)
            std::abort();
    }
    return 0;
}

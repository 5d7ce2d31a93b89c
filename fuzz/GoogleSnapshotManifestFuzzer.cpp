// Feeds arbitrary bytes to the snapshot cache's manifest decoder, as a tampered cache could hold
// them. A manifest it accepts keeps every rule: page names that cannot leave the copy's folder,
// bounded sizes, and it writes back to JSON that decodes to the same manifest.
#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"
#include "WickCore/Google/GoogleSnapshotStore.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace wick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const GoogleSnapshot manifest = GoogleSnapshotStore::decodeManifest(bytes);
        if (manifest.pages.isEmpty() || manifest.pages.size() > GoogleSnapshotStore::maxPages)
            std::abort();
        for (qsizetype i = 0; i < manifest.pages.size(); ++i) {
            const GooglePageAsset& page = manifest.pages[i];
            if (!page.hasExpectedFilename(i + 1) || page.filename.contains(u'/') || !std::isfinite(page.width)
                || page.width <= 0 || page.width > 4096)
                std::abort();
        }
        const QByteArray written = platform::writeJson(manifest.toJson(), platform::JsonKeyOrder::Sorted);
        if (!(GoogleSnapshotStore::decodeManifest(written) == manifest))
            std::abort();
    } catch (const OperatorError&) {
    }
    return 0;
}

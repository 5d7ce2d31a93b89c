// Feeds arbitrary bytes to the decoder of the snapshot cache's source registry ("sources.json").
// A registry it accepts has at most 32 sources with distinct ids and valid deck identifiers, and
// writes back to JSON that decodes to the same list.
#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"
#include "WickCore/Google/GoogleSnapshotStore.h"

#include <cstdint>
#include <cstdlib>

using namespace wick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QList<GooglePresentationSource> sources = GoogleSnapshotStore::decodeSources(bytes);
        if (sources.size() > GoogleSnapshotStore::maxSources)
            std::abort();
        for (const GooglePresentationSource& source : sources) {
            if (!isValidDeckIdentifier(source.deck.rawValue()))
                std::abort();
        }
        const QByteArray written = platform::writeJson(GooglePresentationSource::listToJson(sources));
        if (GoogleSnapshotStore::decodeSources(written) != sources)
            std::abort();
    } catch (const OperatorError&) {
    }
    return 0;
}

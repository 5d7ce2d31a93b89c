// The movie reader over outside bytes: the restricted container open, the probe, the first and the
// last picture and the sound track, on whatever a file named like a movie holds.

#include "Platform/Media/AudioTrackReader.h"
#include "Platform/Media/ExactFrame.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Core/OperatorError.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = QDir::temp().filePath(QStringLiteral("movie-fuzz-%1.mp4").arg(::getpid()));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        const wick::platform::MovieAsset asset = wick::platform::MovieAsset::probe(path);
        if (asset.hasVideo) {
            (void)wick::platform::MovieAsset::poster(path, {64, 64});
            // The final frame: a backward seek, decoding forward and the drain at the end.
            (void)wick::platform::ExactFrame::extract(path, asset.duration, {64, 64});
        }
        if (asset.audioTrackCount == 1) {
            wick::platform::AudioTrackReader reader(path);
            if (reader.selectOnlyTrack())
                for (int i = 0; i < 8 && reader.next(); ++i) {
                }
        }
    } catch (const wick::OperatorError&) {
    }
    return 0;
}

#pragma once

// The one way a movie file is opened inside the movie layer (probe, player, exact frame, sound
// reader). Internal to Platform: it exposes FFmpeg types.
//
// A movie is outside input. FFmpeg would otherwise choose its demuxer by content, so a file named
// ".mp4" holding a concat or HLS list would make us read other files or addresses. Here the "mov"
// demuxer (MOV, MP4, M4V) is forced, the bytes come through our own reader on one descriptor, every
// nested open is refused, external data references stay off and probing is bounded.
//
// A container reads its file at an offset of its own, so several containers may read one opened
// MovieFile at once (the player's pictures and its exact final frame).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Platform/Media/MovieFile.h"

#include <QList>
#include <QString>
#include <QTransform>

namespace wick::platform {

class MovieContainer {
public:
    // How much the stream analysis may read before it must decide.
    static constexpr int64_t kProbeBytes = 16 * 1024 * 1024;
    static constexpr int64_t kAnalyzeMicroseconds = 10 * 1000 * 1000;

    // Opens PATH and reads its header and stream parameters. Throws FileSystemError when the file
    // cannot be opened and MediaError when it is not a movie we read.
    explicit MovieContainer(const QString& path);
    // Reads FILE, as opened: whatever lies at its path now is never looked at.
    explicit MovieContainer(MovieFile file);
    ~MovieContainer();
    MovieContainer(const MovieContainer&) = delete;
    MovieContainer& operator=(const MovieContainer&) = delete;

    AVFormatContext* context() const { return m_context; }
    const QString& path() const { return m_path; }

    // The first video stream that is not cover art, or -1.
    int videoStream() const { return m_videoStream; }
    AVStream* stream(int index) const { return m_context->streams[index]; }
    QList<int> audioStreams() const;

    // Whether every sample the container's index names lies inside the file, as it was when it
    // was opened. A movie copied halfway keeps its whole index at the front (fast start) and plays
    // until the first sample that is not there.
    bool samplesInsideFile() const;

    // How many samples the container's index holds for STREAMINDEX: what the file can deliver,
    // whatever its time table promises (a table may count more pictures than the index names).
    // Everything that counts a movie's pictures goes by this.
    int64_t indexedSamples(int streamIndex) const;

    // Duration of the movie header (edit lists included) in seconds; NaN when unknown.
    double headerDurationSeconds() const;
    // Where the last of the picture and sound tracks ends (edit lists included), in seconds from
    // the movie's start; NaN when the movie has neither or any of them does not say.
    double tracksEndSeconds() const;
    // How far the header may claim more than every track holds before the tracks' end counts as
    // the movie's: far more than the timescales' rounding and a track's final sample.
    static constexpr double kHeaderOverrunSeconds = 1.0;
    // How long the movie plays, in seconds: the header's duration, or the tracks' end where every
    // picture and sound track ends long before it (a header that says 24 hours over tracks of 1 s
    // would show a still as playing for a day); NaN when unknown.
    double durationSeconds() const;

    // The stream's display matrix (rotation, flip, translation); identity when it has none.
    QTransform displayMatrix(int streamIndex) const;

    // How many times wider than tall the stream's pixels are shown (its sample aspect ratio, from
    // the container or else the codec); 1 when neither says.
    double pixelAspect(int streamIndex) const;

    // Where a container reads its file (for its read callbacks); the descriptor's own offset is
    // never used.
    struct Reader {
        int fd = -1;
        int64_t position = 0;
    };

    // Codecs a movie may use; anything else is refused before a decoder is opened.
    static bool codecAllowed(AVCodecID id);

    // Nested opens (other files or addresses) that a container asked for and was refused.
    static quint64 refusedNestedOpens();

    // Movie files opened on the application's main thread, where no movie file should ever be
    // read: each open there holds the window for as long as the file and its container take.
    static quint64 mainThreadOpens();
    // Reads of movie files on the application's main thread, for the same reason.
    static quint64 mainThreadReads();

private:
    void release();

    MovieFile m_file;
    QString m_path;
    Reader m_reader;
    int64_t m_fileSize = 0;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_context = nullptr;
    int m_videoStream = -1;
};

// Opens a decoder for STREAM with the container's limits; throws MediaError.
AVCodecContext* openMovieDecoder(const MovieContainer& container, int streamIndex, int threads);

// Frees an AVCodecContext, AVFrame, AVPacket on scope exit.
struct CodecContextDeleter { void operator()(AVCodecContext* c) const { avcodec_free_context(&c); } };
struct FrameDeleter { void operator()(AVFrame* f) const { av_frame_free(&f); } };
struct PacketDeleter { void operator()(AVPacket* p) const { av_packet_free(&p); } };

} // namespace wick::platform

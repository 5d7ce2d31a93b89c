/*
 * Opens a movie file through FFmpeg on terms this layer sets. The constructor wraps the
 * MovieFile's descriptor in a custom AVIOContext whose callbacks read and seek at the container's
 * own Reader position. It forces the mov demuxer, refuses nested opens and reads stream info, then
 * picks the first video stream that is not cover art. openMovieDecoder builds a decoder for one
 * stream after the codec check, and relaxed atomic counters record refused opens and main-thread
 * work.
 */
#include "Platform/Media/MovieContainer.h"

#include "Platform/Media/MediaError.h"
#include "Platform/Core/OperatorError.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace wick::platform {

namespace {

constexpr int kReadBufferBytes = 64 * 1024;

std::atomic<quint64> g_refusedNestedOpens{0};
std::atomic<quint64> g_mainThreadOpens{0};
std::atomic<quint64> g_mainThreadReads{0};

// False before a QCoreApplication exists, so nothing is counted as main-thread work then.
bool onMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void silenceFfmpeg()
{
    // The application writes no log; FFmpeg would otherwise print to standard error.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Reads with pread at the reader's own position, so the descriptor's shared offset never moves and
// other containers on the same MovieFile are unaffected. Zero bytes means end of file; an
// interrupted read is retried.
int readPacket(void* opaque, uint8_t* buffer, int size)
{
    if (onMainThread())
        g_mainThreadReads.fetch_add(1, std::memory_order_relaxed);
    auto* reader = static_cast<MovieContainer::Reader*>(opaque);
    for (;;) {
        const ssize_t n = ::pread(reader->fd, buffer, size_t(size), off_t(reader->position));
        if (n > 0) {
            reader->position += n;
            return int(n);
        }
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

// Answers AVSEEK_SIZE with the file's current size from fstat and otherwise only sets the
// position, since each read names its own offset. The force flag is masked out and ignored.
int64_t seekStream(void* opaque, int64_t offset, int whence)
{
    auto* reader = static_cast<MovieContainer::Reader*>(opaque);
    auto size = [&]() -> int64_t {
        struct stat st {};
        return ::fstat(reader->fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    };
    if (whence & AVSEEK_SIZE)
        return size();
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = reader->position;
        break;
    case SEEK_END:
        base = size();
        if (base < 0)
            return base;
        break;
    default:
        return AVERROR(EINVAL);
    }
    // Refuses a target past INT64_MAX or before the file's start: SEEK_CUR with offset -100 at
    // position 40 gives -60 and fails with EINVAL.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return AVERROR(EINVAL);
    reader->position = base + offset;
    return reader->position;
}

// Installed as the context's io_open, so any reference the demuxer follows to another file or
// address fails with EPERM and is counted.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    g_refusedNestedOpens.fetch_add(1, std::memory_order_relaxed);
    return AVERROR(EPERM);
}

} // namespace

MovieContainer::MovieContainer(const QString& path) : MovieContainer(MovieFile::open(path)) {}

MovieContainer::MovieContainer(MovieFile file) : m_file(std::move(file)), m_path(m_file.path())
{
    silenceFfmpeg();
    if (onMainThread())
        g_mainThreadOpens.fetch_add(1, std::memory_order_relaxed);
    m_reader.fd = m_file.descriptor();
    struct stat st {};
    // This size is what samplesInsideFile checks index entries against, so growth of the file
    // after opening is ignored.
    if (::fstat(m_reader.fd, &st) != 0)
        throw wick::FileSystemError(m_path, QStringLiteral("opened"), errno);
    m_fileSize = st.st_size;
    const QString& path = m_path;

    // Frees what has been allocated so far before throwing, since the destructor does not run when
    // a constructor throws.
    auto fail = [this](MediaError error) {
        release();
        throw error;
    };

    auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferBytes));
    // The AVIOContext takes the buffer. When the context cannot be made, the buffer is freed here,
    // as release frees a buffer only through m_io.
    m_io = buffer ? avio_alloc_context(buffer, kReadBufferBytes, 0, &m_reader, readPacket, nullptr, seekStream)
                  : nullptr;
    if (!m_io) {
        av_free(buffer);
        fail(MediaError::readFailed(path));
    }
    m_context = avformat_alloc_context();
    if (!m_context)
        fail(MediaError::readFailed(path));
    m_context->pb = m_io;
    m_context->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_context->io_open = refuseNestedOpen;
    m_context->probesize = kProbeBytes;
    m_context->max_analyze_duration = kAnalyzeMicroseconds;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "mov", 0);
    av_dict_set(&options, "enable_drefs", "0", 0);
    const AVInputFormat* mov = av_find_input_format("mov");
    // avformat_open_input frees the context on failure.
    const int opened = avformat_open_input(&m_context, nullptr, mov, &options);
    av_dict_free(&options);
    if (opened < 0) {
        // Nulled so release skips the already freed context and frees only m_io.
        m_context = nullptr;
        fail(MediaError::unreadableContainer(path));
    }
    if (avformat_find_stream_info(m_context, nullptr) < 0)
        fail(MediaError::unreadableContainer(path));

    for (unsigned i = 0; i < m_context->nb_streams; ++i) {
        const AVStream* s = m_context->streams[i];
        // Attached pictures are cover art stored as a video stream; skipping them keeps a sound
        // file with artwork from counting as having video.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            m_videoStream = int(i);
            break;
        }
    }
}

MovieContainer::~MovieContainer()
{
    release();
}

void MovieContainer::release()
{
    if (m_context)
        avformat_close_input(&m_context);
    if (m_io) {
        // Freed through m_io->buffer rather than the original pointer, because libavformat may
        // replace the buffer it was given.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
}

QList<int> MovieContainer::audioStreams() const
{
    QList<int> result;
    for (unsigned i = 0; i < m_context->nb_streams; ++i)
        if (m_context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            result.append(int(i));
    return result;
}

bool MovieContainer::samplesInsideFile() const
{
    for (unsigned i = 0; i < m_context->nb_streams; ++i) {
        AVStream* stream = m_context->streams[i];
        const int count = avformat_index_get_entries_count(stream);
        for (int n = 0; n < count; ++n) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, n);
            // Each entry's pos and size must fit within m_fileSize, and the size check subtracts
            // so that pos plus size cannot overflow. One missing or outside entry makes the whole
            // answer false.
            if (!entry || entry->pos < 0 || entry->size < 0 || entry->pos > m_fileSize ||
                entry->size > m_fileSize - entry->pos)
                return false;
        }
    }
    return true;
}

int64_t MovieContainer::indexedSamples(int streamIndex) const
{
    return avformat_index_get_entries_count(stream(streamIndex));
}

double MovieContainer::pixelAspect(int streamIndex) const
{
    const AVStream* track = stream(streamIndex);
    AVRational aspect = track->sample_aspect_ratio;
    // The container's ratio wins unless a part of it is zero or negative: 0/1 from the container
    // and 4/3 from the codec gives 1.333.
    if (aspect.num <= 0 || aspect.den <= 0)
        aspect = track->codecpar->sample_aspect_ratio;
    return aspect.num > 0 && aspect.den > 0 ? double(aspect.num) / aspect.den : 1.0;
}

double MovieContainer::headerDurationSeconds() const
{
    if (m_context->duration == AV_NOPTS_VALUE)
        return std::nan("");
    return double(m_context->duration) / AV_TIME_BASE;
}

double MovieContainer::tracksEndSeconds() const
{
    QList<int> tracks = audioStreams();
    if (m_videoStream >= 0)
        tracks.append(m_videoStream);
    if (tracks.isEmpty())
        return std::nan("");
    double end = 0;
    for (const int index : tracks) {
        const AVStream* track = stream(index);
        if (track->duration == AV_NOPTS_VALUE || track->duration <= 0 || track->time_base.num <= 0 ||
            track->time_base.den <= 0)
            return std::nan("");
        // A track ends at its start plus its duration in its own time base: start 0 and duration
        // 90000 at 1/30000 ends at 3 s. The latest such end is taken.
        const int64_t start = track->start_time == AV_NOPTS_VALUE ? 0 : track->start_time;
        end = std::max(end, (double(start) + double(track->duration)) * av_q2d(track->time_base));
    }
    return std::isfinite(end) ? end : std::nan("");
}

double MovieContainer::durationSeconds() const
{
    const double header = headerDurationSeconds();
    const double tracks = tracksEndSeconds();
    // The tracks win only when the header overruns them by more than kHeaderOverrunSeconds: a
    // header of 86400 s over tracks of 1 s gives 1 s, while 10.5 over 10 keeps 10.5.
    if (std::isfinite(header) && std::isfinite(tracks) && tracks > 0 && header - tracks > kHeaderOverrunSeconds)
        return tracks;
    return header;
}

bool MovieContainer::codecAllowed(AVCodecID id)
{
    switch (id) {
    // Pictures: what desktop movie players read inside MOV and MP4.
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_PRORES:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_AV1:
    // Sound.
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
    case AV_CODEC_ID_OPUS:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
        return true;
    default:
        return false;
    }
}

QTransform MovieContainer::displayMatrix(int streamIndex) const
{
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream(streamIndex), AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Fewer than nine 32-bit values, or none, leaves the identity transform.
    if (!data || size < 9 * sizeof(int32_t))
        return {};
    int32_t m[9];
    std::memcpy(m, data, sizeof m);
    // Row-major [a b u; c d v; x y w]: a, b, c, d, x, y are 16.16 fixed point and map (p, q) to
    // (a p + c q + x, b p + d q + y), which is QTransform's own convention.
    constexpr double one = 65536.0;
    // The third column (u, v, w) is dropped, and the six fixed-point values build an affine
    // QTransform.
    return QTransform(m[0] / one, m[1] / one, m[3] / one, m[4] / one, m[6] / one, m[7] / one);
}

quint64 MovieContainer::refusedNestedOpens()
{
    return g_refusedNestedOpens.load(std::memory_order_relaxed);
}

quint64 MovieContainer::mainThreadOpens()
{
    return g_mainThreadOpens.load(std::memory_order_relaxed);
}

quint64 MovieContainer::mainThreadReads()
{
    return g_mainThreadReads.load(std::memory_order_relaxed);
}

// Returns an opened context that the caller owns. Each failure path frees what it allocated, then
// throws unsupportedCodec for a refused or unopenable codec and decodeFailed for allocation or
// parameter failures.
AVCodecContext* openMovieDecoder(const MovieContainer& container, int streamIndex, int threads)
{
    const AVCodecParameters* parameters = container.stream(streamIndex)->codecpar;
    // Checked before any decoder is looked up, so a codec outside codecAllowed never reaches
    // avcodec_find_decoder.
    if (!MovieContainer::codecAllowed(parameters->codec_id))
        throw MediaError::unsupportedCodec(container.path());
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        throw MediaError::unsupportedCodec(container.path());
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context)
        throw MediaError::decodeFailed(container.path());
    if (avcodec_parameters_to_context(context, parameters) < 0) {
        avcodec_free_context(&context);
        throw MediaError::decodeFailed(container.path());
    }
    context->pkt_timebase = container.stream(streamIndex)->time_base;
    context->thread_count = threads;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        throw MediaError::unsupportedCodec(container.path());
    }
    return context;
}

} // namespace wick::platform

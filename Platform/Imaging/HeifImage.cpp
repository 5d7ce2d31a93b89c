/*
 * Reads HEIF and AVIF stills through libheif. open() is the shared first step: it checks the
 * file-type box, initialises libheif once, parses the caller's bytes in place under the maxSide
 * limit, and returns the context together with the primary image handle. storedSize reads only the
 * handle's 'ispe' size. decodeUpright tightens the limit to the stated size, decodes to
 * interleaved 8-bit RGBA, refuses any size mismatch, and copies the pixels into a QImage tagged by
 * colourSpaceOf. The bytes must outlive each Opened, because the context never copies them.
 */
#include "Platform/Imaging/HeifImage.h"

#include <libheif/heif.h>

#include <QColorSpace>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace wick::platform::HeifImage {

namespace {

// looksLikeHeif and open both call this before they use libheif, so heif_init runs once per
// process however many threads decode.
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

// These deleters let unique_ptr release each libheif object on every early return below.
struct ContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct NclxDeleter {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;

// The context reads the caller's bytes in place; they outlive it.
struct Opened {
    // The context is declared before the handle, so members are destroyed in reverse order and the
    // handle is released before the context that produced it is freed.
    Context context;
    Handle primary;
};

// Gives nullopt when the signature check, allocation, parse or primary-handle lookup fails.
std::optional<Opened> open(QByteArrayView bytes)
{
    if (!looksLikeHeif(bytes))
        return std::nullopt;
    initialiseOnce();
    Context context(heif_context_alloc());
    if (!context)
        return std::nullopt;
    // The cap is set before the bytes are read, so a file stating a side above maxSide is refused
    // during parsing.
    heif_context_set_maximum_image_size_limit(context.get(), maxSide);
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), size_t(bytes.size()), nullptr).code
        != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok || !raw)
        return std::nullopt;
    return Opened{std::move(context), Handle(raw)};
}

QColorSpace colourSpaceOf(const heif_image_handle* handle)
{
    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
    // A size of zero means there is no ICC profile; sizes of 16 MiB or more are skipped, which
    // bounds the buffer a header can make this allocate.
    if (iccSize > 0 && iccSize < (1u << 24)) {
        QByteArray icc(qsizetype(iccSize), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) {
            const QColorSpace space = QColorSpace::fromIccProfile(icc);
            if (space.isValid())
                return space;
        }
    }
    // This is reached when there is no usable ICC profile. Only the SMPTE EG 432-1 primaries are
    // recognised, as Display P3; any other nclx, or none at all, ends in sRGB.
    heif_color_profile_nclx* raw = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &raw).code == heif_error_Ok && raw) {
        std::unique_ptr<heif_color_profile_nclx, NclxDeleter> nclx(raw);
        switch (nclx->color_primaries) {
        case heif_color_primaries_SMPTE_EG_432_1:
            return QColorSpace(QColorSpace::DisplayP3);
        default:
            break;
        }
    }
    return QColorSpace(QColorSpace::SRgb);
}

} // namespace

bool looksLikeHeif(QByteArrayView bytes)
{
    // The file-type box: size, "ftyp", major brand, minor version, compatible brands.
    if (bytes.size() < 16 || bytes.sliced(4, 4) != QByteArrayView("ftyp"))
        return false;
    const auto* data = reinterpret_cast<const uchar*>(bytes.data());
    // This is the big-endian box size. For example, 00 00 00 1C gives 28: the 16 fixed bytes plus
    // three 4-byte compatible brands.
    const quint32 boxSize = (quint32(data[0]) << 24) | (quint32(data[1]) << 16) | (quint32(data[2]) << 8) | data[3];
    // The box must cover the 16 fixed bytes, lie inside the data and hold whole brands, so the
    // loop's 4-byte slices never run past the end.
    if (boxSize < 16 || boxSize > quint32(bytes.size()) || boxSize % 4 != 0)
        return false;
    auto decodable = [](QByteArrayView brand) {
        if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis")
            return heif_have_decoder_for_format(heif_compression_HEVC) != 0;
        if (brand == "avif")
            return heif_have_decoder_for_format(heif_compression_AV1) != 0;
        return false;
    };
    // libheif must be initialised before heif_have_decoder_for_format is queried.
    initialiseOnce();
    if (decodable(bytes.sliced(8, 4)))
        return true;
    // Compatible brands follow the size, type, major brand and minor version, starting at offset
    // 16.
    for (qsizetype at = 16; at < qsizetype(boxSize); at += 4) {
        if (decodable(bytes.sliced(at, 4)))
            return true;
    }
    return false;
}

std::optional<QSize> storedSize(QByteArrayView bytes)
{
    const auto opened = open(bytes);
    if (!opened)
        return std::nullopt;
    const int width = heif_image_handle_get_ispe_width(opened->primary.get());
    const int height = heif_image_handle_get_ispe_height(opened->primary.get());
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return QSize(width, height);
}

std::optional<QImage> decodeUpright(QByteArrayView bytes)
{
    const auto opened = open(bytes);
    if (!opened)
        return std::nullopt;
    // The size the header states once rotation, mirroring and cropping are applied.
    const int width = heif_image_handle_get_width(opened->primary.get());
    const int height = heif_image_handle_get_height(opened->primary.get());
    const int statedLonger = std::max(heif_image_handle_get_ispe_width(opened->primary.get()),
                                      heif_image_handle_get_ispe_height(opened->primary.get()));
    if (width <= 0 || height <= 0 || statedLonger <= 0)
        return std::nullopt;
    // The coded picture is what the decoder allocates; hold it to the stated size's longer side,
    // with room for the padding to whole coding blocks (64 pixels in HEVC) that libheif counts.
    constexpr int codingBlock = 64;
    // Worked example: an ispe of 4032 x 3024 gives a limit of 4096.
    heif_context_set_maximum_image_size_limit(opened->context.get(), statedLonger + codingBlock);

    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    if (!options)
        return std::nullopt;
    // HDR input is reduced to 8 bits, so the plane always holds 4 bytes a pixel, which the copy
    // below relies on.
    options->convert_hdr_to_8bit = 1;
    heif_image* raw = nullptr;
    if (heif_decode_image(opened->primary.get(), &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                          options.get()).code
            != heif_error_Ok
        || !raw)
        return std::nullopt;
    std::unique_ptr<heif_image, ImageDeleter> decoded(raw);

    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    // The decoded size must equal the transformed header size, and the stride must cover a full
    // row, before any row is copied.
    if (heif_image_get_width(decoded.get(), heif_channel_interleaved) != width
        || heif_image_get_height(decoded.get(), heif_channel_interleaved) != height || !plane
        || stride < width * 4)
        return std::nullopt;
    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull())
        return std::nullopt;
    // Rows are copied one by one because the plane's stride may differ from QImage's scanline
    // length; the copy leaves the image owning its pixels once decoded is released.
    for (int y = 0; y < height; ++y)
        memcpy(image.scanLine(y), plane + qsizetype(y) * stride, size_t(width) * 4);
    image.setColorSpace(colourSpaceOf(opened->primary.get()));
    return image;
}

} // namespace wick::platform::HeifImage

/*
 * Packs and checks one independent H.264 picture in the feed's video container: a magic prefix,
 * the big-endian lengths of the SPS and PPS, both parameter sets, then the access unit as NAL
 * units with 4-byte length prefixes. packet() builds the container from one encoder sample after
 * checking its timing and shape, then runs parse() on the result, so every container it returns
 * has passed parse(). parse() returns the configuration bytes, the access unit and the dimensions
 * that H264Configuration gives.
 */
#include "WickCore/Feed/PresentationFeedVideo.h"

#include "Platform/Core/OperatorError.h"

#include <QtEndian>

namespace wick {

namespace {

[[noreturn]] void fail(const char* sentence)
{
    throw PresentationFeedError(QString::fromUtf8(sentence));
}

// Does not check bounds; the access-unit walk tests for four remaining bytes before calling it.
quint32 readSize(QByteArrayView bytes, qsizetype& position)
{
    const quint32 value = qFromBigEndian<quint32>(bytes.data() + position);
    position += 4;
    return value;
}

void appendSize(QByteArray& bytes, quint32 value)
{
    char buffer[4];
    qToBigEndian(value, buffer);
    bytes.append(buffer, 4);
}

// These are the low five bits of an H.264 NAL header: 7 is a sequence parameter set, 8 a picture
// parameter set, and 5 a slice of an IDR picture. Example: header byte 0x65 gives 0x65 & 0x1F = 5.
constexpr int nalType(char header)
{
    return quint8(header) & 0x1F;
}

} // namespace

PresentationFeedVideo::Picture PresentationFeedVideo::parse(QByteArrayView container)
{
    const qsizetype size = container.size();
    if (size < minimumBytes || size > maximum || !isVideo(container))
        fail("Invalid independent video picture.");
    qsizetype position = magicLength;
    const quint32 s = readSize(container, position);
    const quint32 p = readSize(container, position);
    const auto lengthOk = [](quint32 length) {
        return length >= minimumParameterSetBytes && length <= maximumParameterSetBytes;
    };
    // Sums in 64 bits, so two lengths near 2^32 cannot wrap past the check.
    if (!lengthOk(s) || !lengthOk(p) || qint64(s) + qint64(p) > size - headerBytes)
        fail("Invalid video parameter lengths.");
    const QByteArrayView sps = container.sliced(headerBytes, s);
    const QByteArrayView pps = container.sliced(headerBytes + s, p);
    if (nalType(sps[0]) != 7 || nalType(pps[0]) != 8)
        fail("Invalid video parameter sets.");

    const qsizetype configurationBytes = headerBytes + s + p;
    const QByteArrayView unit = container.sliced(configurationBytes);
    qsizetype walk = 0;
    int units = 0;
    bool independent = false;
    // Each unit is a 4-byte big-endian length followed by that many bytes, starting with the NAL
    // header. An empty access unit never sets independent, so it is refused below.
    while (walk < unit.size()) {
        if (unit.size() - walk < 4)
            fail("Truncated video access unit.");
        const quint32 length = readSize(unit, walk);
        if (length == 0 || qint64(length) > unit.size() - walk || units == maximumNalUnits)
            fail("Invalid video access-unit length.");
        const char header = unit[walk];
        const int type = nalType(header);
        // A set top bit (the header's forbidden bit) or a type missing from the allowedNalTypes
        // bit mask refuses the picture.
        if ((quint8(header) & 0x80) != 0 || (allowedNalTypes & (1u << type)) == 0)
            fail("Only independent video pictures are accepted.");
        independent = independent || type == 5;
        walk += length;
        ++units;
    }
    if (!independent)
        fail("Video picture is not independently decodable.");

    auto format = H264Configuration::make(sps, pps);
    if (!format)
        fail("Malformed video configuration.");
    const int width = format->width;
    const int height = format->height;
    // Pictures taller than wide are refused, as are coded sizes beyond their own bounds.
    if (width < 1 || width > maximumWidth || height < 1 || height > maximumHeight || width < height
        || format->codedWidth > maximumCodedWidth || format->codedHeight > maximumCodedHeight)
        fail("Unsupported video dimensions.");
    return Picture{std::move(*format), container.first(configurationBytes).toByteArray(), unit.toByteArray(),
                   width, height};
}

QByteArray PresentationFeedVideo::packet(const platform::EncodedSample& sample, qint64 expectedMicros)
{
    if (sample.presentationMicros != expectedMicros
        || (sample.decodeMicros && *sample.decodeMicros != expectedMicros))
        fail("Encoder changed picture time or decode order.");
    if (sample.sampleCount != 1 || !sample.dataReady || sample.parameterSets.isEmpty() || sample.data.isNull())
        fail("Invalid encoded video sample.");
    if (!sample.keyFrame)
        fail("Encoder produced a dependent picture.");
    if (sample.parameterSets.size() != 2 || sample.nalLengthBytes != 4)
        fail("Unsupported encoder configuration.");
    for (const QByteArray& set : sample.parameterSets) {
        if (set.size() < qsizetype(minimumParameterSetBytes) || set.size() > qsizetype(maximumParameterSetBytes))
            fail("Unsupported encoder configuration.");
    }
    const QByteArray& sps = sample.parameterSets[0];
    const QByteArray& pps = sample.parameterSets[1];
    const qsizetype length = sample.data.size();
    // Bounding the data by what maximum leaves after the header and both sets keeps the whole
    // container within maximum.
    if (length < 1 || length > maximum - headerBytes - sps.size() - pps.size())
        fail("Encoded video picture exceeded its limit.");

    QByteArray container;
    container.reserve(headerBytes + sps.size() + pps.size() + length);
    container.append(magic().data(), magicLength);
    appendSize(container, quint32(sps.size()));
    appendSize(container, quint32(pps.size()));
    container.append(sps);
    container.append(pps);
    container.append(sample.data);
    // A size short of the sum means an append did not copy everything.
    if (container.size() != headerBytes + sps.size() + pps.size() + length)
        fail("Cannot copy encoded picture.");
    // The parsed result is discarded; the call refuses any container that parse() would not
    // accept.
    parse(container);
    return container;
}

} // namespace wick

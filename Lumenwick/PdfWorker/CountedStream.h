#pragma once

#include <Object.h> // before Stream.h, which needs it whole
#include <Stream.h>

#include <cstdint>

namespace wick::pdfworker {

class PictureTally;

// One part of a picture (its samples, or its mask's) as the renderer reads it: the stream the
// renderer was given, passed on unchanged, counting the bytes it delivers. What a decoder hands
// back is counted as it reaches the renderer, so the picture is decoded once, by the renderer's
// own read. While the stream is read, the picture's tally knows it, so that a decoder's report
// is laid on the picture it came from.
class CountedStream final : public Stream {
public:
    // STREAM (not owned) should deliver EXPECTED bytes.
    CountedStream(Stream* stream, std::int64_t expected, PictureTally& tally);

    // Resets the stream and takes its first byte, before the renderer reads it (the byte is kept
    // for the renderer): false when it has none (the picture's decoders deliver nothing at all).
    // The renderer's own reset that follows costs nothing (the decoders are not started twice).
    bool begins();

    // Whether the renderer asked for any of the samples since the stream was last reset.
    bool asked() const { return m_asked; }
    // Whether it was given every byte the picture should have.
    bool whole() const { return m_delivered >= m_expected; }

    StreamKind getKind() const override { return m_stream->getKind(); }
    void reset() override;
    void close() override;
    int getChar() override;
    int lookChar() override;
    int getUnfilteredChar() override { return m_stream->getUnfilteredChar(); }
    void unfilteredReset() override { m_stream->unfilteredReset(); }
    Goffset getPos() override { return m_stream->getPos(); }
    void setPos(Goffset pos, int dir = 0) override { m_stream->setPos(pos, dir); }
    GooString* getPSFilter(int psLevel, const char* indent) override { return m_stream->getPSFilter(psLevel, indent); }
    bool isBinary(bool last = true) const override { return m_stream->isBinary(last); }
    BaseStream* getBaseStream() override { return m_stream->getBaseStream(); }
    Stream* getUndecodedStream() override { return m_stream->getUndecodedStream(); }
    Dict* getDict() override { return m_stream->getDict(); }
    Object* getDictObject() override { return m_stream->getDictObject(); }
    bool isEncoder() const override { return m_stream->isEncoder(); }
    void getImageParams(int* bits, StreamColorSpaceMode* mode) override { m_stream->getImageParams(bits, mode); }
    Stream* getNextStream() const override { return m_stream; }

private:
    bool hasGetChars() override { return true; }
    int getChars(int count, unsigned char* buffer) override;

    Stream* m_stream;
    std::int64_t m_expected;
    std::int64_t m_delivered = 0;
    bool m_asked = false;
    // Reset, and nothing delivered since.
    bool m_atStart = false;
    // The first byte, taken by begins() and not yet delivered; EOF when there is none.
    int m_first = EOF;
    PictureTally& m_tally;
};

} // namespace wick::pdfworker

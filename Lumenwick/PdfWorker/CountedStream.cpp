#include "CountedStream.h"

#include "PictureTally.h"

namespace wick::pdfworker {

CountedStream::CountedStream(Stream* stream, std::int64_t expected, PictureTally& tally)
    : m_stream(stream)
    , m_expected(expected)
    , m_tally(tally)
{
}

// Some decoders (JBIG2) decode the whole picture when reset: that is a read too.
void CountedStream::reset()
{
    const PictureTally::Reading reading(m_tally);
    m_delivered = 0;
    m_asked = false;
    if (!m_atStart)
        m_stream->reset();
    m_atStart = true;
}

bool CountedStream::begins()
{
    reset();
    return lookChar() != EOF;
}

void CountedStream::close()
{
    const PictureTally::Reading reading(m_tally);
    m_atStart = false;
    m_stream->close();
}

int CountedStream::getChar()
{
    const PictureTally::Reading reading(m_tally);
    m_asked = true;
    m_atStart = false;
    const int c = m_stream->getChar();
    if (c != EOF)
        ++m_delivered;
    return c;
}

// A look ahead delivers nothing, but it may make the decoder decode.
int CountedStream::lookChar()
{
    const PictureTally::Reading reading(m_tally);
    return m_stream->lookChar();
}

int CountedStream::getChars(int count, unsigned char* buffer)
{
    const PictureTally::Reading reading(m_tally);
    m_asked = true;
    m_atStart = false;
    const int got = m_stream->doGetChars(count, buffer);
    if (got > 0)
        m_delivered += got;
    return got;
}

} // namespace wick::pdfworker

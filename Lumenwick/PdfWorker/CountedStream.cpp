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
    const PictureTally::Reading reading(m_tally);
    // Some decoders (DCT) have nothing to look at before their first byte is taken.
    m_first = m_stream->getChar();
    return m_first != EOF;
}

void CountedStream::close()
{
    const PictureTally::Reading reading(m_tally);
    m_atStart = false;
    m_first = EOF;
    m_stream->close();
}

int CountedStream::getChar()
{
    const PictureTally::Reading reading(m_tally);
    m_asked = true;
    m_atStart = false;
    int c = m_first;
    m_first = EOF;
    if (c == EOF)
        c = m_stream->getChar();
    if (c != EOF)
        ++m_delivered;
    return c;
}

// A look ahead delivers nothing, but it may make the decoder decode.
int CountedStream::lookChar()
{
    const PictureTally::Reading reading(m_tally);
    return m_first != EOF ? m_first : m_stream->lookChar();
}

int CountedStream::getChars(int count, unsigned char* buffer)
{
    const PictureTally::Reading reading(m_tally);
    m_asked = true;
    m_atStart = false;
    if (count <= 0)
        return 0;
    int got = 0;
    if (m_first != EOF) {
        buffer[got++] = static_cast<unsigned char>(m_first);
        m_first = EOF;
    }
    const int more = m_stream->doGetChars(count - got, buffer + got);
    if (more > 0)
        got += more;
    m_delivered += got;
    return got;
}

} // namespace wick::pdfworker

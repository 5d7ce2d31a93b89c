#include "PictureTally.h"

#include "CountedStream.h"

namespace wick::pdfworker {

namespace {

// The page being drawn.
PictureTally* page = nullptr;

} // namespace

PictureTally::PictureTally()
    : m_before(page)
{
    page = this;
}

PictureTally::~PictureTally()
{
    page = m_before;
}

PictureTally::Picture::Picture(PictureTally& tally)
    : m_tally(tally)
    , m_outer(tally.m_picture)
{
    m_tally.m_picture = this;
    m_tally.m_pictureFault = false;
}

PictureTally::Picture::~Picture()
{
    m_tally.m_picture = m_outer;
}

void PictureTally::Picture::judge(const CountedStream& samples, const CountedStream* mask, bool readable)
{
    const bool fault = m_tally.m_pictureFault;
    m_tally.m_pictureFault = false;
    // Not read, not drawn: nothing of it is on the page, whatever its data. A renderer that
    // failed on it is another matter.
    if (!samples.asked() && !fault)
        return;
    ++m_tally.m_drawn;
    const bool maskWhole = !mask || (mask->asked() && mask->whole());
    if (!fault && readable && samples.whole() && maskWhole)
        ++m_tally.m_whole;
}

bool PictureTally::Picture::begins(CountedStream& samples, CountedStream* mask)
{
    // The mask first, as the renderer reads it.
    if ((!mask || mask->begins()) && samples.begins() && !m_tally.m_pictureFault)
        return true;
    m_tally.m_pictureFault = false;
    ++m_tally.m_drawn;
    return false;
}

void PictureTally::report(ErrorCategory category, Goffset position)
{
    if (!page || !page->m_picture)
        return;
    // Warnings are poppler's own repairs (and a decoder's first reading that did not fit), and
    // an error with no place in the file belongs to no stream; what such a picture loses shows in
    // its bytes.
    const bool decoderError = page->m_reading > 0 && position >= 0
                            && (category == errSyntaxError || category == errIO || category == errInternal);
    // The renderer's own failures are all of what it could not allocate or compute for the
    // picture it is drawing.
    const bool rendererFailure = category == errInternal;
    if (decoderError || rendererFailure)
        page->m_pictureFault = true;
}

} // namespace wick::pdfworker

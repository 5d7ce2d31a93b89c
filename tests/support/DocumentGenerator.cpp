/*
 * Builds random timeline documents top-down from one mt19937_64 engine: document draws sections,
 * section draws items, and item draws a slide, an advance and, for some kinds, a video or deck id.
 * Every random choice goes through between, chance or the engine on the same stream, so the order
 * of calls fixes the output for a seed, and adding or reordering a draw changes everything drawn
 * after it. The constructor first draws two videos into m_movies, and video items pick from that
 * pool so that files are shared.
 */
#include "support/DocumentGenerator.h"

#include <QBuffer>
#include <QImage>
#include <array>

namespace wick::test {

namespace {

// Pieces a text is made of: the characters that coding and counting get wrong most easily.
const std::array<const char8_t*, 16> textPieces{
    u8"a", u8"Z", u8"7", u8" ", u8"/", u8"\\", u8"\"", u8"\n", u8"\t", u8"\u00e9", u8"e\u0301", u8"\u2014",
    u8"\U0001F469\u200D\U0001F469\u200D\U0001F467", u8"\u65E5\u672C", u8"\u2028", u8"\U0001F3F3\uFE0F",
};

QByteArray pngOf(int width, int height, quint32 colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

DocumentGenerator::DocumentGenerator(quint64 seed, DocumentGeneratorOptions options)
    : m_engine(seed)
    , m_options(options)
{
    // These draws happen before any document is built, so they are part of the seeded sequence.
    for (int i = 0; i < 2; ++i)
        m_movies.append(video());
}

double DocumentGenerator::between(double low, double high)
{
    // Draws from [low, high); the distribution is built anew on each call, so no state is kept
    // outside the engine.
    return std::uniform_real_distribution<double>(low, high)(m_engine);
}

int DocumentGenerator::between(int low, int high)
{
    // Both ends are included, so between(0, 3) gives 0, 1, 2 or 3.
    return std::uniform_int_distribution<int>(low, high)(m_engine);
}

bool DocumentGenerator::chance(double probability)
{
    return std::bernoulli_distribution(probability)(m_engine);
}

platform::Uuid DocumentGenerator::uuid()
{
    QByteArray bytes(16, '\0');
    for (char& byte : bytes)
        byte = char(between(0, 255));
    // Sets the version 4 and RFC 4122 variant bits, so the random bytes form a valid random UUID.
    bytes[6] = char((bytes[6] & 0x0F) | 0x40);
    bytes[8] = char((bytes[8] & 0x3F) | 0x80);
    return platform::Uuid::fromBytes(bytes);
}

QString DocumentGenerator::text(int maxCodePoints)
{
    QString result;
    // The count is of pieces, not code points: with the default of 24, between 0 and 12 pieces are
    // drawn, and one piece may hold several code points.
    const int pieces = between(0, maxCodePoints / 2);
    for (int i = 0; i < pieces; ++i)
        result += QString::fromUtf8(textPieces[size_t(between(0, int(textPieces.size()) - 1))]);
    return result;
}

QString DocumentGenerator::deckIdentifier()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    QString id;
    const int length = between(10, 44);
    for (int i = 0; i < length; ++i)
        id += QLatin1Char(alphabet[between(0, int(sizeof alphabet) - 2)]);
    return id;
}

CompatibilityIssue DocumentGenerator::issue()
{
    return CompatibilityIssue{QStringLiteral("code-") + QString::number(between(0, 9)), text(8), text(),
                              chance(0.5) ? CompatibilityIssue::Severity::warning
                                          : CompatibilityIssue::Severity::blocker};
}

Slide DocumentGenerator::slide()
{
    Slide slide;
    slide.id = uuid();
    slide.title = text();
    slide.notes = text(40);
    if (m_options.realPictures) {
        const int width = between(1, 48);
        const int height = between(1, 48);
        // A raw engine draw is used as the ARGB32 fill value, so alpha is random as well.
        slide.png = pngOf(width, height, quint32(m_engine()));
        slide.width = width;
        slide.height = height;
    } else {
        // Without real pictures the png bytes are random and do not decode as an image.
        slide.png = QByteArray(between(1, 48), '\0');
        for (char& byte : slide.png)
            byte = char(between(0, 255));
        // Sides stay small enough that no generated document reaches the pixel total.
        slide.width = chance(0.3) ? double(between(1, 1400)) : between(1.0, 1400.0);
        slide.height = chance(0.3) ? double(between(1, 1400)) : between(1.0, 1400.0);
    }
    const int issues = between(0, 3);
    for (int i = 0; i < issues; ++i)
        slide.issues.append(issue());
    slide.isStaticFallback = chance(0.2);
    return slide;
}

TimelineVideo DocumentGenerator::video()
{
    static const std::array<const char*, 3> extensions{"mov", "mp4", "m4v"};
    static const char hex[] = "0123456789abcdef";
    QString digest;
    for (int i = 0; i < 64; ++i)
        digest += QLatin1Char(hex[between(0, 15)]);
    // The name is a random UUID text plus one of three extensions, the size runs from 1 to
    // 536870912 bytes, and the duration is either whole seconds or a fraction from 0.001 to 86400.
    return TimelineVideo{uuid().text() + u'.' + QLatin1String(extensions[size_t(between(0, 2))]),
                         qint64(between(1, 536870912)), digest,
                         chance(0.3) ? double(between(1, 86400)) : between(0.001, 86400.0)};
}

TimelineAdvance DocumentGenerator::advance()
{
    if (chance(0.5))
        return TimelineAdvance::manual();
    // Half the advances are manual; of the rest, 20% wait exactly 0.1 s and the others a random
    // time up to 86400 s.
    return TimelineAdvance::after(chance(0.2) ? 0.1 : between(0.1, 86400.0));
}

TimelineItem DocumentGenerator::item()
{
    static const std::array<TimelineItem::Kind, 4> kinds{TimelineItem::Kind::slide, TimelineItem::Kind::photo,
                                                         TimelineItem::Kind::video, TimelineItem::Kind::blocked};
    TimelineItem::Kind kind = kinds[size_t(between(0, 3))];
    if (kind == TimelineItem::Kind::video && !m_options.movies)
        kind = TimelineItem::Kind::photo;
    TimelineItem item(slide(), kind, text(), advance(), allVideoEndings[size_t(between(0, 2))]);
    if (kind == TimelineItem::Kind::video)
        item.video = m_movies[between(0, int(m_movies.size()) - 1)];
    if (kind == TimelineItem::Kind::blocked && chance(0.5))
        item.googleDeckID = deckIdentifier();
    return item;
}

TimelineSection DocumentGenerator::section()
{
    QList<TimelineItem> items;
    // Each section holds at least one item, whereas a document may have no sections at all.
    const int count = between(1, m_options.maxItemsPerSection);
    for (int i = 0; i < count; ++i)
        items.append(item());
    TimelineSection section(uuid(), text(), text(), std::move(items), chance(0.3));
    if (chance(0.3))
        section.googleDeckID = deckIdentifier();
    return section;
}

TimelineDocument DocumentGenerator::document()
{
    QList<TimelineSection> sections;
    const int count = between(0, m_options.maxSections);
    for (int i = 0; i < count; ++i)
        sections.append(section());
    return TimelineDocument(text(), std::move(sections));
}

} // namespace wick::test

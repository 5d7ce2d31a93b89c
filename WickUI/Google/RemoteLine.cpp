#include "WickUI/Google/RemoteLine.h"

namespace wick {

namespace {

constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;

// Embeddings, overrides and their pop (U+202A ... U+202E), and the isolates (U+2066 ... U+2069).
bool directionControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Characters that the bidirectional algorithm runs right to left, and so reorders with the row's
// neighbouring words.
bool rightToLeft(char32_t point)
{
    const QChar::Direction direction = QChar::direction(point);
    return direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN;
}

bool lineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

} // namespace

QString remoteLine(const QString& text)
{
    QString line;
    line.reserve(text.size() + 2);
    bool isolate = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (directionControl(c))
            continue;
        if (lineBreak(c)) {
            // A CR LF pair is one break.
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            line.append(u' ');
            continue;
        }
        // Right-to-left scripts beyond the first plane come as surrogate pairs.
        char32_t point = c;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            point = QChar::surrogateToUcs4(c, text.at(i + 1).unicode());
        isolate = isolate || rightToLeft(point);
        line.append(QChar(c));
    }
    // A line that runs left to right throughout is drawn the same way isolated or not, and is
    // kept as it stands.
    if (isolate) {
        line.prepend(QChar(kFirstStrongIsolate));
        line.append(QChar(kPopDirectionalIsolate));
    }
    return line;
}

} // namespace wick

/*
 * Turns what is dropped on the timeline into work for the model, in two steps. During the drop
 * event, sources copies each offered item out of the QMimeData, and accept either refuses the drop
 * or begins one on the model and queues finish. When finish runs later, read decodes the copies
 * and gives either a Move of the strip's own drag or the whole list of links. The first source
 * that fails throws and no link is kept, so a drop imports all of its links or none. The model's
 * drop is ended before anything is moved, imported or reported.
 */
#include "WickUI/Window/TimelineDrop.h"

#include "Platform/Core/Graphemes.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Core/UrlComponents.h"
#include "WickCore/Google/GoogleDeckID.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/TimelineDragPayload.h"

#include <QMimeData>
#include <QStringDecoder>

#include <optional>

namespace wick::TimelineDrop {

namespace {

const QString kUnsupported = QStringLiteral("Unsupported or oversized drop data.");
const QString kNotALink = QStringLiteral("Drop a file or Google Slides link.");
const QString kMixed = QStringLiteral("Move one timeline item or group at a time.");
const QString kInvalidDrag = QStringLiteral("This timeline drag is invalid.");
const QString kRemoteFile =
    QStringLiteral("Files on another computer cannot be dropped. Copy the file to this computer first.");
const QString kPlainText = QStringLiteral("text/plain");

// A file URL names a file here only without a host or with "localhost": Qt would turn
// "file://server/deck.pptx" into "//server/deck.pptx", which this system reads as
// "/server/deck.pptx", a different file.
QUrl localFile(const platform::UrlComponents& url)
{
    if (url.host && !url.host->isEmpty() && url.host->compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        throw WickError(kRemoteFile);
    // A user, password or port means the URL names a service rather than a path here, so it is
    // refused as remote as well.
    if (url.user || url.password || url.port)
        throw WickError(kRemoteFile);
    // Only an absolute path without NUL characters is taken, so "file:deck.pptx", whose path does
    // not start with '/', is not a link.
    if (!url.path.startsWith(u'/') || url.path.contains(QChar(u'\0')))
        throw WickError(kNotALink);
    return QUrl::fromLocalFile(url.path);
}

// Text outside ASCII written as its UTF-8 escapes, as a link typed with an accented file name
// means it; everything else is left for the strict parser to judge.
QString escapedBeyondAscii(const QString& text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QByteArray escaped;
    // This is only the smallest size: each byte from 0x80 up becomes three bytes.
    escaped.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        // ASCII bytes pass unchanged, so an escape the user already wrote, such as "%20", stays as
        // it is and is not escaped twice.
        if (value < 0x80) {
            escaped.append(byte);
            continue;
        }
        escaped.append('%');
        // The byte 0xC3 writes digits[0xC3 >> 4] = 'C' and then digits[0xC3 & 0x0F] = '3'; an "é"
        // (UTF-8 C3 A9) becomes "%C3%A9".
        escaped.append(digits[value >> 4]);
        escaped.append(digits[value & 0x0F]);
    }
    // Every byte is now below 0x80, so reading the bytes as Latin-1 gives the same characters.
    return QString::fromLatin1(escaped);
}

QUrl link(const QString& text)
{
    const QString trimmed = text.trimmed();
    // The limit applies to the trimmed text before escaping, so escaping, which can triple a
    // character's bytes, does not count against it.
    if (trimmed.isEmpty() || platform::Graphemes::exceeds(trimmed, maximumLinkCharacters))
        throw WickError(kNotALink);
    const QString escaped = escapedBeyondAscii(trimmed);
    const std::optional<platform::UrlComponents> url = platform::UrlComponents::parse(escaped);
    if (!url)
        throw WickError(kNotALink);
    // A file scheme, in any case, goes to localFile; any other scheme, or none, must pass the
    // Google deck check.
    if (url->scheme && url->scheme->compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
        return localFile(*url);
    // Only the check is wanted here; the importer reads the identifier from the link again.
    GoogleDeckID::fromLink(escaped);
    return QUrl(escaped, QUrl::StrictMode);
}

void finish(WickModel& model, const platform::Uuid& token, const QList<Source>& sources,
            const TimelineInsertion& at)
{
    // reading stays empty when parsing fails, and failure then keeps the error's sentence. Only
    // OperatorError is caught here.
    std::optional<Reading> reading;
    QString failure;
    try {
        reading = read(sources);
    } catch (const OperatorError& error) {
        failure = error.description();
    }
    // A drop the model has given up meanwhile ends here without a word.
    if (!model.finishDrop(token))
        return;
    // The failure is shown only after finishDrop has accepted the token.
    if (!reading) {
        model.setError(failurePrefix + failure);
        return;
    }
    if (const Move* move = std::get_if<Move>(&*reading)) {
        // move->group is set for a drag from a deck header, whose TimelineDragSource is built with
        // group true.
        model.move(move->id, at, move->group);
        return;
    }
    model.importURLs(std::get<QList<QUrl>>(*reading), at);
}

} // namespace

// Every byte is copied here, while the event is still running. The strip's own payload comes
// first, then one source per URL. Plain text is read only when no URI list is offered, so a drag
// that offers both gives only its URLs.
QList<Source> sources(const QMimeData& data)
{
    QList<Source> found;
    if (data.hasFormat(TimelineDragPayload::mimeType))
        found.append(Source{Source::Type::timelineOrder, data.data(TimelineDragPayload::mimeType)});
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls())
            found.append(Source{url.isLocalFile() ? Source::Type::fileURL : Source::Type::url, url.toEncoded()});
    } else if (data.hasText()) {
        // The raw text/plain bytes are preferred; otherwise Qt's decoded text is encoded again as
        // UTF-8.
        found.append(Source{Source::Type::plainText,
                      data.hasFormat(kPlainText) ? data.data(kPlainText) : data.text().toUtf8()});
    }
    return found;
}

bool offersAcceptedType(const QMimeData& data)
{
    // This accepts the same three cases that sources copies, so a zone that takes the hover can
    // take the drop; accept may still refuse it.
    return data.hasFormat(TimelineDragPayload::mimeType) || data.hasUrls() || data.hasText();
}

QString string(const Source& source)
{
    // The byte limit is checked before decoding, so oversized data is never decoded.
    if (source.data.size() > maximumDataBytes)
        throw WickError(kUnsupported);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(source.data);
    // A malformed UTF-8 sequence sets hasError and is refused just like oversized text.
    if (decoder.hasError() || platform::Graphemes::exceeds(text, maximumTextCharacters))
        throw WickError(kUnsupported);
    return text;
}

Reading read(const QList<Source>& sources)
{
    for (const Source& source : sources) {
        if (source.type != Source::Type::timelineOrder)
            continue;
        // The strip's own drag must come alone: its payload together with even one URL throws
        // kMixed.
        if (sources.size() > 1)
            throw WickError(kMixed);
        const std::optional<TimelineDragPayload::Parsed> parsed = TimelineDragPayload::parse(string(source));
        if (!parsed)
            throw WickError(kInvalidDrag);
        return Move{parsed->id, parsed->group};
    }
    QList<QUrl> urls;
    // Each remaining source goes through link, the first failure throws, and no partial list is
    // returned.
    for (const Source& source : sources)
        urls.append(link(string(source)));
    return urls;
}

bool accept(const QList<Source>& sources, WickModel& model, const TimelineInsertion& at)
{
    // A working model or an empty drop is refused without any alert. Thirty-three sources are
    // refused with the model's alert.
    if (model.working() || sources.isEmpty())
        return false;
    if (sources.size() > maximumSources) {
        model.setError(tooManySources);
        return false;
    }
    const std::optional<platform::Uuid> token = model.beginDrop();
    if (!token)
        return false;
    // The model is the context: a model released before the reading runs takes the reading
    // with it.
    QMetaObject::invokeMethod(
        &model, [model = &model, token = *token, sources, at] { finish(*model, token, sources, at); },
        Qt::QueuedConnection);
    // true lets the zone accept the proposed action; the outcome comes only later, from finish.
    return true;
}

} // namespace wick::TimelineDrop

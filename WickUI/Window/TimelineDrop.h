#pragma once

#include "Platform/Core/Uuid.h"
#include "WickCore/Show/TimelineInsertion.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <variant>

class QMimeData;

namespace wick {

class WickModel;

// The intake of the timeline's drop zones. A drop either moves one item or deck dragged out of
// the strip, or imports files and Google Slides links through the application model, all of
// them or none; it never touches the output. A drop's data is valid only while the drop event
// runs, so everything is copied out of it at once (sources) and read afterwards from the copy;
// what another application sends is untrusted and reaches only the bounded importers.
//
// The model still brackets each drop (beginDrop, finishDrop) and gives up one that has not
// finished reading after its time-out; with the data already copied the reading takes a moment,
// so the time-out fires only when the main thread was held up that long. The size of what another
// application sends cannot be bounded before it arrives: the platform hands over the whole data
// before the drop is seen. The limits below then bound what is read of it.
namespace TimelineDrop {

// Limits of one drop.
inline constexpr int maximumSources = 32;
inline constexpr qsizetype maximumLinkCharacters = 4'096; // after trimming
inline constexpr qsizetype maximumDataBytes = 16'384;     // of one source's data
inline constexpr qsizetype maximumTextCharacters = 16'384;

inline const QString tooManySources = QStringLiteral("Drop at most 32 sources at a time.");
inline const QString failurePrefix = QStringLiteral("Drop was not inserted: ");

// One thing dropped: the strip's own drag, one entry of a URI list (a local file or another
// URL), or, only when there is no URI list, the plain text.
struct Source {
    enum class Type { timelineOrder, fileURL, url, plainText };
    Type type = Type::plainText;
    QByteArray data;
    friend bool operator==(const Source&, const Source&) = default;
};

// The sources of a drop's data, in the order they came.
QList<Source> sources(const QMimeData& data);
// Whether the data offers anything a drop zone takes.
bool offersAcceptedType(const QMimeData& data);

// The text of one source: at most maximumDataBytes of UTF-8 giving at most maximumTextCharacters
// characters; otherwise throws WickError "Unsupported or oversized drop data.".
QString string(const Source& source);

struct Move {
    platform::Uuid id;
    bool group = false;
    friend bool operator==(const Move&, const Move&) = default;
};
using Reading = std::variant<Move, QList<QUrl>>;

// What the sources ask for: a move of the strip's own drag, or the links in drop order. Throws
// WickError with the sentence of the first source that fails.
Reading read(const QList<Source>& sources);

// Takes a drop on at AT: false, with nothing read, while the model is working, for an empty drop
// and for more than maximumSources (with the model's alert); otherwise the model's drop is begun,
// the reading is queued on the main thread and the answer is true. The reading ends the model's
// drop and then moves, imports or alerts, unless the model has given the drop up meanwhile.
bool accept(const QList<Source>& sources, WickModel& model, const TimelineInsertion& at);

} // namespace TimelineDrop

} // namespace wick

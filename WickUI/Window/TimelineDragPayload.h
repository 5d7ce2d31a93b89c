#pragma once

#include "Platform/Core/Uuid.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

class QMimeData;

namespace wick {

// The one form in which the strip drags its own content: "item:" or "group:" followed by the
// upper-case UUID of the dragged item or deck, 41 or 42 bytes, offered under a private type only
// (no text, URL or file form), so no other application takes it for something of its own.
namespace TimelineDragPayload {

inline const QString mimeType = QStringLiteral("application/x-org.lumenwick.stagelark.timeline-order");

struct Parsed {
    platform::Uuid id;
    bool group = false;
    friend bool operator==(const Parsed&, const Parsed&) = default;
};

QByteArray bytes(const platform::Uuid& id, bool group);

// A new drag's data carrying the payload of the item (GROUP false) or the deck (true).
QMimeData* mimeData(const platform::Uuid& id, bool group);

// Reads a payload back: split at ":" with empty pieces dropped, exactly two pieces, "item" or
// "group" and a UUID in either letter case. Anything else is nothing.
std::optional<Parsed> parse(QStringView text);

} // namespace TimelineDragPayload

} // namespace wick

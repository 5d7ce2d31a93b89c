/*
 * Encodes a dragged item or deck as the text "item:" or "group:" followed by the UUID, in UTF-8
 * under a private MIME type, and parses such text back into an id and a group flag.
 */
#include "WickUI/Window/TimelineDragPayload.h"

#include <QMimeData>

namespace wick::TimelineDragPayload {

namespace {

const QString kItem = QStringLiteral("item");
const QString kGroup = QStringLiteral("group");

} // namespace

QByteArray bytes(const platform::Uuid& id, bool group)
{
    return ((group ? kGroup : kItem) + u':' + id.text()).toUtf8();
}

QMimeData* mimeData(const platform::Uuid& id, bool group)
{
    auto* data = new QMimeData;
    data->setData(mimeType, bytes(id, group));
    return data;
}

std::optional<Parsed> parse(QStringView text)
{
    // Because empty pieces are dropped, "item::X" still yields two pieces, while "item:X:Y" yields
    // three and is rejected.
    const QList<QStringView> pieces = text.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const std::optional<platform::Uuid> id = platform::Uuid::parse(pieces[1]);
    if (!id)
        return std::nullopt;
    if (pieces[0] == kItem)
        return Parsed{*id, false};
    if (pieces[0] == kGroup)
        return Parsed{*id, true};
    return std::nullopt;
}

} // namespace wick::TimelineDragPayload

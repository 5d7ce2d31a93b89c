#pragma once

#include "WickCore/Feed/PresentationPacket.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The fast path of the feed's framing for the two packets that carry bulk payloads, pictures and
// sound. Both directions handle exactly one form, the one the general JSON writer makes: the
// compact object with the eight members in field order, plain decimal numbers, and the payload as
// canonical padded Base64 with every "/" written "\/". Writing gives the same bytes as the general
// writer; reading gives the same packet as the general reader for every body in that form and
// declines everything else (other kinds, white space, other member orders or escapes, numbers
// written another way, Base64 that would be refused), which the general reader then decides. So
// both paths accept, build and refuse exactly the same packets; neither validates.
namespace wick::PresentationPacketMediaForm {

// The framed packet (4-byte big-endian length and the JSON), written without any intermediate
// copy; nullopt for a kind other than picture or audio. Neither validates nor applies the JSON
// limit: PresentationPacket::wire() does both, as for the general form.
std::optional<QByteArray> frame(const PresentationPacket& packet);

// The packet of one JSON body in exactly the form above; nullopt for any other body.
std::optional<PresentationPacket> read(QByteArrayView body);

// The packet of a picture or sound body that another writer laid out otherwise: the eight members
// in any order, white space between the tokens, slashes in the payload escaped or not. It gives
// the same packet as the general reader; anything beyond that layout (a byte order mark, another
// kind, an escape other than "\/", a member unknown, repeated, missing or null, a number with a
// sign where none may stand, a fraction or an exponent, Base64 that would be refused) is declined
// and left to the general reader, which decides. The payload's text is scanned once, as in read().
std::optional<PresentationPacket> readAnyLayout(QByteArrayView body);

} // namespace wick::PresentationPacketMediaForm

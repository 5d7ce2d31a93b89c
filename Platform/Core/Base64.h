#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// Standard Base64 (RFC 4648, section 4): the "+/" alphabet, "=" padding to a multiple of four
// characters, no line breaks. Decoding is strict: no white space, no missing or misplaced padding,
// no other alphabet, and no stray bits in the last character (each byte string has one text).
namespace wick::platform::Base64 {

QByteArray encode(QByteArrayView data);

// nullopt for any text that is not exactly the encoding of some bytes.
std::optional<QByteArray> decode(QByteArrayView text);

} // namespace wick::platform::Base64

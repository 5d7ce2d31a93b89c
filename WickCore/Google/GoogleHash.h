#pragma once

#include <QByteArrayView>
#include <QString>

// The one hash form of the Google parts: the SHA-256 of bytes as 64 lower-case hexadecimal
// characters. Snapshot pages, account and revision fingerprints all use it.
namespace wick::GoogleHash {

QString digest(QByteArrayView bytes);

} // namespace wick::GoogleHash

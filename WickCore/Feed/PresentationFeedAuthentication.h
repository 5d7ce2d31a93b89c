#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The capability handshake of the paired feed. The receiver opens with a hello carrying its nonce R;
// the sender answers with a challenge carrying its nonce S and its proof; the receiver checks that
// proof and answers with its own; the sender checks it and sends ready. A proof is HMAC-SHA-256,
// keyed with the capability's 32 bytes, of the protocol tag, the prover's role word, R and S, so
// neither side ever sends the capability and neither proof can be replayed as the other's.
namespace wick::PresentationFeedAuthentication {

// Shared by both ends and never sent over the connection.
inline constexpr char protocolTag[] = "stagelarkfeed";
inline constexpr qsizetype protocolTagBytes = sizeof protocolTag - 1;
static_assert(protocolTagBytes == 13);

inline constexpr qsizetype nonceBytes = 32;
inline constexpr qsizetype proofBytes = 32;
inline constexpr qsizetype capabilityCharacters = 64;

inline constexpr char16_t receiverRole[] = u"receiver";
inline constexpr char16_t senderRole[] = u"sender";

// Secure random bytes; only nonce-sized requests are accepted.
QByteArray random(qsizetype count);

// A fresh capability: 32 secure random bytes as 64 lower-case hexadecimal characters.
QString newCapability();

// The role's proof over the two nonces. Throws PresentationFeedError for a role other than
// "receiver" or "sender", a nonce that is not 32 bytes, or a capability that is not 64 lower-case
// hexadecimal characters (roles and nonces are checked first).
QByteArray proof(QStringView role, QStringView capability, QByteArrayView receiver, QByteArrayView sender);

// Constant time over equal lengths.
bool equal(QByteArrayView a, QByteArrayView b);

} // namespace wick::PresentationFeedAuthentication

#include "WickCore/Feed/PresentationFeedAuthentication.h"

#include "Platform/Core/Crypto.h"
#include "Platform/Core/OperatorError.h"

namespace wick::PresentationFeedAuthentication {

namespace {

int nibble(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// The 32 key bytes of a capability. Only ASCII digits and lower-case a-f count: upper case and
// every other script's digits are refused. The caller wipes the result.
QByteArray key(QStringView capability)
{
    // 64 UTF-16 units that are all ASCII are exactly 64 UTF-8 bytes; anything else fails below.
    if (capability.size() != capabilityCharacters)
        throw PresentationFeedError("Invalid connection capability.");
    QByteArray bytes(capabilityCharacters / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int high = nibble(capability[2 * i].unicode());
        const int low = nibble(capability[2 * i + 1].unicode());
        if (high < 0 || low < 0) {
            platform::Crypto::wipe(bytes);
            throw PresentationFeedError("Invalid connection capability.");
        }
        bytes[i] = static_cast<char>(high << 4 | low);
    }
    return bytes;
}

} // namespace

QByteArray random(qsizetype count)
{
    if (count != nonceBytes)
        throw PresentationFeedError("Invalid nonce size.");
    QByteArray bytes;
    try {
        bytes = platform::Crypto::randomBytes(static_cast<int>(count));
    } catch (...) {
        throw PresentationFeedError("Cannot create a secure connection capability.");
    }
    if (bytes.size() != count)
        throw PresentationFeedError("Cannot create a secure connection capability.");
    return bytes;
}

QString newCapability()
{
    QByteArray bytes = random(nonceBytes);
    const QString text = QString::fromLatin1(bytes.toHex());
    platform::Crypto::wipe(bytes);
    return text;
}

QByteArray proof(QStringView role, QStringView capability, QByteArrayView receiver, QByteArrayView sender)
{
    if ((role != QStringView(receiverRole) && role != QStringView(senderRole))
        || receiver.size() != nonceBytes || sender.size() != nonceBytes)
        throw PresentationFeedError("Invalid handshake roles or nonces.");
    QByteArray message;
    message.reserve(protocolTagBytes + 8 + 2 * nonceBytes);
    message.append(protocolTag, protocolTagBytes);
    message.append(role.toLatin1());
    message.append(receiver.data(), receiver.size());
    message.append(sender.data(), sender.size());
    QByteArray secret = key(capability);
    QByteArray result = platform::Crypto::hmacSha256(secret, message);
    platform::Crypto::wipe(secret);
    return result;
}

bool equal(QByteArrayView a, QByteArrayView b)
{
    // Unequal lengths return at once; equal ones are compared over their whole length.
    return platform::Crypto::constantTimeEqual(a, b);
}

} // namespace wick::PresentationFeedAuthentication

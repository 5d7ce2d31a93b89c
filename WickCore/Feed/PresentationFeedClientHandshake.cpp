/*
 * Runs the receiving side of the feed handshake over decoded packets, without a socket. The
 * constructor rejects a bad capability by computing a throwaway proof. hello() frames the receiver
 * nonce. receive() moves from awaiting the challenge, to awaiting ready, to passing packets
 * through, and turns each packet into Send, Ready, Packet or Fail events. Secrets are wiped on
 * ready, on failure and on destruction, and once failed, every later call returns a single Fail.
 */
#include "WickCore/Feed/PresentationFeedClientHandshake.h"

#include "WickCore/Feed/PresentationFeedAuthentication.h"

#include "Platform/Core/Crypto.h"
#include "Platform/Core/OperatorError.h"

#include <algorithm>

namespace wick {

namespace Auth = PresentationFeedAuthentication;
using Kind = PresentationPacket::Kind;

namespace {

void wipe(QString& secret)
{
    // Overwrite our own copy before it is released; a copy shared elsewhere keeps its value.
    if (!secret.isDetached()) {
        secret.clear();
        return;
    }
    std::fill(secret.begin(), secret.end(), QChar(u'\0'));
    secret.clear();
}

} // namespace

PresentationFeedClientHandshake::PresentationFeedClientHandshake(QString capability, QByteArray receiverNonce)
    : m_capability(std::move(capability)), m_receiver(std::move(receiverNonce))
{
    // Refuse a capability that could never prove anything before any connection exists.
    try {
        (void)Auth::proof(Auth::receiverRole, m_capability, m_receiver, m_receiver);
    } catch (...) {
        forgetSecrets();
        throw;
    }
}

PresentationFeedClientHandshake::~PresentationFeedClientHandshake()
{
    forgetSecrets();
}

void PresentationFeedClientHandshake::forgetSecrets()
{
    wipe(m_capability);
    platform::Crypto::wipe(m_receiver);
}

QByteArray PresentationFeedClientHandshake::hello() const
{
    // The hello's payload is the receiver nonce R, and its three numeric fields are zero.
    return PresentationPacket(Kind::hello, 0, 0, 0, m_receiver).wire();
}

QList<PresentationFeedClientHandshake::Event> PresentationFeedClientHandshake::receive(QByteArrayView chunk)
{
    QList<Event> events;
    auto fail = [&] {
        m_failed = true;
        forgetSecrets();
        events.append({Event::Type::Fail, {}, {}});
        return events;
    };
    if (m_failed)
        return fail();

    QList<PresentationPacket> packets;
    try {
        // The decoder may keep a partial packet between calls. Any exception it throws ends the
        // exchange.
        packets = m_decoder.append(chunk);
    } catch (const std::exception&) {
        return fail();
    }
    for (PresentationPacket& packet : packets) {
        if (m_ready) {
            events.append({Event::Type::Packet, {}, std::move(packet)});
            continue;
        }
        if (!m_challenged) {
            if (packet.kind != Kind::challenge)
                return fail();
            // The first 32 payload bytes are the sender nonce S. The rest is the claimed proof,
            // whose length is checked by Auth::equal, which returns false on unequal lengths.
            const QByteArray sender = packet.payload.first(Auth::nonceBytes);
            const QByteArray claimed = packet.payload.sliced(Auth::nonceBytes);
            try {
                const QByteArray expected = Auth::proof(Auth::senderRole, m_capability, m_receiver, sender);
                // A wrong sender proof fails before this side's proof is computed, so a sender
                // without the capability never receives a receiver proof.
                if (!Auth::equal(expected, claimed))
                    return fail();
                const QByteArray answer = Auth::proof(Auth::receiverRole, m_capability, m_receiver, sender);
                m_challenged = true;
                events.append({Event::Type::Send, PresentationPacket(Kind::proof, 0, 0, 0, answer).wire(), {}});
            } catch (const std::exception&) {
                return fail();
            }
            continue;
        }
        // After the challenge, only ready is accepted. Anything else, including a second
        // challenge, fails.
        if (packet.kind != Kind::ready)
            return fail();
        m_ready = true;
        // Packets that follow ready in the same chunk are passed through by the m_ready branch
        // above.
        forgetSecrets();
        events.append({Event::Type::Ready, {}, {}});
    }
    return events;
}

} // namespace wick

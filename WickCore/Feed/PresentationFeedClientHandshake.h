#pragma once

#include "WickCore/Feed/PresentationPacket.h"
#include "WickCore/Feed/PresentationPacketDecoder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace wick {

// The receiving side of one feed connection, without the socket: it says what to send first,
// reads the received bytes, checks the sender's challenge, answers with this side's proof,
// accepts the ready packet and from then on passes every packet through. The capability and the
// nonce are wiped as soon as the sender has confirmed, and when the object goes.
class PresentationFeedClientHandshake {
public:
    // Whatever the bytes asked for, in the order it must happen.
    struct Event {
        enum class Type { Send, Ready, Packet, Fail };
        Type type;
        QByteArray bytes;          // Send: framed packet
        PresentationPacket packet; // Packet
    };

    // Throws what PresentationFeedAuthentication::proof throws for a capability it refuses.
    PresentationFeedClientHandshake(QString capability, QByteArray receiverNonce);
    ~PresentationFeedClientHandshake();
    PresentationFeedClientHandshake(const PresentationFeedClientHandshake&) = delete;
    PresentationFeedClientHandshake& operator=(const PresentationFeedClientHandshake&) = delete;

    // The framed hello that opens the exchange.
    QByteArray hello() const;

    // Reads one received chunk. After a Fail event nothing more is read: every later call fails.
    QList<Event> receive(QByteArrayView chunk);

    bool challenged() const { return m_challenged; }
    bool ready() const { return m_ready; }
    bool failed() const { return m_failed; }
    // False once the sender has confirmed (or the exchange failed): the secrets are gone.
    bool holdsSecrets() const { return !m_capability.isEmpty() || !m_receiver.isEmpty(); }

private:
    void forgetSecrets();

    QString m_capability;
    QByteArray m_receiver;
    PresentationPacketDecoder m_decoder;
    bool m_challenged = false;
    bool m_ready = false;
    bool m_failed = false;
};

} // namespace wick

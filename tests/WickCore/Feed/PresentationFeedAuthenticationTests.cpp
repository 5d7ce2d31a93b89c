#include "WickCore/Feed/PresentationFeedAuthentication.h"

#include "Platform/Core/OperatorError.h"

#include <gtest/gtest.h>

using namespace wick;
namespace Auth = wick::PresentationFeedAuthentication;

namespace {

QByteArray run(int from, int count, int step = 1)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(from + i * step));
    return bytes;
}

QString failure(auto&& call)
{
    try {
        call();
    } catch (const PresentationFeedError& e) {
        return e.message();
    }
    return {};
}

const QString capability = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

} // namespace

// The expected proofs were computed outside this code base, for example
//   printf 'stagelarkfeedreceiver' > m; (R bytes; S bytes) >> m
//   openssl dgst -sha256 -mac HMAC -macopt hexkey:<capability> m
// so a change of the tag, the role words or the message layout shows here.
TEST(PresentationFeedAuthentication, ProofsMatchIndependentlyComputedVectors)
{
    struct Vector {
        const char* role;
        QString capability;
        QByteArray receiver;
        QByteArray sender;
        const char* proofHex;
    };
    const QString second = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    const Vector vectors[] = {
        {"receiver", capability, run(0x20, 32), run(0x40, 32),
         "60c80c3483d022af5980b948706d86cf4edfb120856a9dd329fa005720d451b6"},
        {"sender", capability, run(0x20, 32), run(0x40, 32),
         "611ee8891b1cab484fff82820c6a10d4319a3c6a309d33d03be61c9985ce1199"},
        {"receiver", second, QByteArray(32, '\xff'), QByteArray(32, '\0'),
         "c177f8fd9a951af816b66dab6ec8f0f508063619b0d794fa8f4fb926f1a911a4"},
        {"sender", second, QByteArray(32, '\xff'), QByteArray(32, '\0'),
         "cff324b339bd31eda350e133966cb3d90ce73f6013ffb3e8e6d6737c6745f5b4"},
    };
    for (const Vector& v : vectors)
        EXPECT_EQ(Auth::proof(QString::fromLatin1(v.role), v.capability, v.receiver, v.sender).toHex(),
                  QByteArray(v.proofHex))
            << v.role;
}

TEST(PresentationFeedAuthentication, ProofsAreBoundToRoleAndNonceOrder)
{
    const QByteArray r = run(1, 32), s = run(100, 32);
    const QByteArray receiver = Auth::proof(u"receiver", capability, r, s);
    const QByteArray sender = Auth::proof(u"sender", capability, r, s);
    EXPECT_EQ(receiver.size(), 32);
    EXPECT_NE(receiver, sender);
    EXPECT_NE(Auth::proof(u"receiver", capability, s, r), receiver);
    EXPECT_NE(Auth::proof(u"sender", capability, s, r), sender);
    EXPECT_EQ(Auth::proof(u"receiver", capability, r, s), receiver);
}

TEST(PresentationFeedAuthentication, RefusesBadRolesNoncesAndCapabilities)
{
    const QByteArray nonce(32, 'n');
    const QString roles = "Invalid handshake roles or nonces.";
    const QString invalid = "Invalid connection capability.";
    QString upper = capability;
    upper[10] = u'A';
    QString arabicDigit = capability;
    arabicDigit[0] = QChar(0x0660); // ARABIC-INDIC DIGIT ZERO
    QString fullWidth = capability;
    fullWidth[5] = QChar(0xFF10); // FULLWIDTH DIGIT ZERO
    struct Case {
        const char* name;
        QString role;
        QString capability;
        QByteArray receiver;
        QByteArray sender;
        QString message;
    };
    const Case cases[] = {
        {"63 characters", "sender", capability.chopped(1), nonce, nonce, invalid},
        {"65 characters", "sender", capability + "0", nonce, nonce, invalid},
        {"empty", "receiver", "", nonce, nonce, invalid},
        {"an upper-case letter", "receiver", upper, nonce, nonce, invalid},
        {"all upper case", "receiver", capability.toUpper(), nonce, nonce, invalid},
        {"a multi-byte digit", "receiver", arabicDigit, nonce, nonce, invalid},
        {"63 plus a multi-byte digit", "receiver", capability.chopped(1) + QChar(0x0661), nonce, nonce, invalid},
        {"a full-width digit", "receiver", fullWidth, nonce, nonce, invalid},
        {"a letter past f", "receiver", capability.chopped(1) + "g", nonce, nonce, invalid},
        {"a blank", "receiver", capability.chopped(1) + " ", nonce, nonce, invalid},
        {"capitalised role", "Receiver", capability, nonce, nonce, roles},
        {"unknown role", "server", capability, nonce, nonce, roles},
        {"empty role", "", capability, nonce, nonce, roles},
        {"31-byte receiver nonce", "receiver", capability, nonce.chopped(1), nonce, roles},
        {"33-byte sender nonce", "sender", capability, nonce, nonce + "x", roles},
        {"roles checked before the capability", "Sender", upper, nonce, nonce, roles},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure([&] { Auth::proof(c.role, c.capability, c.receiver, c.sender); }), c.message) << c.name;
}

TEST(PresentationFeedAuthentication, RandomGivesOnlyFreshNonces)
{
    EXPECT_EQ(failure([] { Auth::random(16); }), "Invalid nonce size.");
    EXPECT_EQ(failure([] { Auth::random(64); }), "Invalid nonce size.");
    EXPECT_EQ(failure([] { Auth::random(0); }), "Invalid nonce size.");
    const QByteArray a = Auth::random(32), b = Auth::random(32);
    EXPECT_EQ(a.size(), 32);
    EXPECT_EQ(b.size(), 32);
    EXPECT_NE(a, b);

    const QString first = Auth::newCapability(), next = Auth::newCapability();
    EXPECT_NE(first, next);
    for (const QString& c : {first, next}) {
        EXPECT_EQ(c.size(), 64);
        for (QChar ch : c)
            EXPECT_TRUE((ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f')) << c.toStdString();
        EXPECT_NO_THROW(Auth::proof(u"sender", c, a, b));
    }
}

TEST(PresentationFeedAuthentication, EqualComparesWholeContents)
{
    struct Case {
        QByteArray a, b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"xbc", "abc", false},
        {"abc", "abcd", false},
        {"", "a", false},
        {QByteArray(32, '\0'), QByteArray(32, '\0'), true},
        {QByteArray(31, '\0') + '\x80', QByteArray(32, '\0'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Auth::equal(c.a, c.b), c.equal) << c.a.toHex().toStdString() << " " << c.b.toHex().toStdString();
}

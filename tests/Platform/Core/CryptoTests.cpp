/*
 * Checks the Crypto helpers against known answers and properties. SHA-256 digests, one-shot and
 * streamed, are compared with published vectors, and HMAC-SHA-256 with RFC 4231. The tests also
 * cover the equality check, random byte generation, wiping of byte arrays and lower-case hex
 * output. The streaming hasher keeps its state across update calls but starts over after finish,
 * so the tests feed it in pieces, finish it twice and move it.
 */
#include "Platform/Core/Crypto.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace wick::platform;

namespace {

// The arguments are taken as (byte, count) and passed in the reverse order, which is the order
// QByteArray's (size, char) constructor wants.
QByteArray repeated(char byte, int count)
{
    return QByteArray(count, byte);
}

// Turns a hex digest into raw bytes, so the binary result of sha256 can be checked against the
// same vector text as sha256Hex.
QByteArray fromHex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

} // namespace

// FIPS 180-2 / NIST example messages.
TEST(Crypto, Sha256MatchesTheStandardVectors)
{
    // message is a QByteArray rather than a C string, so the million-byte message built at run
    // time fits in the same table as the literals.
    struct Case {
        QByteArray message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {repeated('a', 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Only the first 20 bytes go into the trace, so a failure on the one-million-byte message
        // does not print the whole message.
        SCOPED_TRACE(c.message.left(20).toStdString());
        // The hex and the raw entry points are checked against one digest, so they must agree with
        // each other as well as with the vector.
        EXPECT_EQ(Crypto::sha256Hex(c.message), QLatin1String(c.digest));
        EXPECT_EQ(Crypto::sha256(c.message), fromHex(c.digest));
    }
}

TEST(Crypto, StreamingSha256EqualsOneShotWhateverTheChunking)
{
    QByteArray data;
    // The low byte of i * 7 shifts by one every 256 bytes through i >> 8, so no short period
    // repeats, and a dropped or doubled slice at any chunk boundary changes the digest.
    for (int i = 0; i < 100000; ++i)
        data.append(char(i * 7 + (i >> 8)));
    const QByteArray expected = Crypto::sha256(data);
    // These sizes fall on both sides of SHA-256's 64-byte block, plus one byte at a time. The last
    // size, 1 << 20 = 1,048,576, is larger than the whole 100,000-byte input, so it feeds
    // everything in a single update.
    for (const int chunk : {1, 63, 64, 65, 4096, 1 << 20}) {
        SCOPED_TRACE(chunk);
        Crypto::Sha256 hasher;
        // The final slice is clipped to what remains. With chunk 4096, 100,000 = 24 × 4096 +
        // 1,696, so the last update takes 1,696 bytes.
        for (qsizetype at = 0; at < data.size(); at += chunk)
            hasher.update(QByteArrayView(data).sliced(at, std::min<qsizetype>(chunk, data.size() - at)));
        EXPECT_EQ(hasher.finish(), expected);
    }
}

TEST(Crypto, FinishStartsAFreshDigest)
{
    Crypto::Sha256 hasher;
    hasher.update("ab");
    hasher.update("c");
    // Two updates, "ab" and "c", must give the same digest as the single message "abc".
    EXPECT_EQ(hasher.finishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A second finish with no update in between gives the digest of empty input, which shows that
    // finish leaves the hasher reset.
    EXPECT_EQ(hasher.finishHex(), Crypto::sha256Hex(""));
    // The moved-to object takes over the reset state and must hash a fresh "abc" correctly.
    Crypto::Sha256 moved = std::move(hasher);
    moved.update("abc");
    EXPECT_EQ(moved.finish(), Crypto::sha256("abc"));
}

// RFC 4231 test cases (case 5 checks a truncated output, which this interface does not offer).
TEST(Crypto, HmacSha256MatchesRfc4231)
{
    struct Case {
        const char* name;
        QByteArray key;
        QByteArray data;
        const char* mac;
    };
    // The key of case 4 is written as hex and decoded. Cases 6 and 7 use a 131-byte key, longer
    // than the 64-byte block, so HMAC hashes the key before using it.
    const Case cases[] = {
        {"1", repeated('\x0b', 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", repeated('\xaa', 20), repeated('\xdd', 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated('\xcd', 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"6", repeated('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", repeated('\xaa', 131),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
         "to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        // An empty key and empty data are still a valid computation.
        {"empty", QByteArray(), QByteArray(), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // toHex writes lower case, the same case as the expected strings.
        EXPECT_EQ(Crypto::hmacSha256(c.key, c.data).toHex(), QByteArray(c.mac));
    }
}

TEST(Crypto, ConstantTimeEqualComparesContentAndLength)
{
    struct Case {
        QByteArray a;
        QByteArray b;
        bool equal;
    };
    // Length counts as much as content here. QByteArray("secret\0", 7) keeps the trailing NUL as a
    // seventh byte where the plain literal would stop at six, and a NUL inside both arrays must
    // not end the comparison early.
    const Case cases[] = {
        {"", "", true},
        {"secret", "secret", true},
        {"secret", "secreT", false},
        {"Secret", "secret", false},
        {"secret", QByteArray("secret\0", 7), false},
        {"secret", "secre", false},
        {"", "a", false},
        {QByteArray("a\0b", 3), QByteArray("a\0c", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.a + " vs " + c.b).toStdString());
        EXPECT_EQ(Crypto::constantTimeEqual(c.a, c.b), c.equal);
    }
}

TEST(Crypto, RandomBytesHaveTheAskedLengthAndDiffer)
{
    // Zero and negative lengths both give an empty array rather than an error.
    EXPECT_TRUE(Crypto::randomBytes(0).isEmpty());
    EXPECT_TRUE(Crypto::randomBytes(-3).isEmpty());
    QSet<QByteArray> seen;
    for (int i = 0; i < 64; ++i) {
        const QByteArray bytes = Crypto::randomBytes(32);
        ASSERT_EQ(bytes.size(), 32);
        seen.insert(bytes);
    }
    // Any repeat among the 64 draws of 32 bytes would leave fewer than 64 entries in the set.
    EXPECT_EQ(seen.size(), 64);
    // Every byte value turns up in a large sample: a generator stuck on a few values would fail.
    const QByteArray large = Crypto::randomBytes(1 << 16);
    // 65,536 bytes average 256 draws per byte value, so a uniform generator leaving out a value is
    // vanishingly unlikely.
    QSet<char> values(large.begin(), large.end());
    EXPECT_EQ(values.size(), 256);
}

TEST(Crypto, WipeEmptiesTheSecretAndLeavesOtherCopiesAlone)
{
    QByteArray secret = "correct horse battery staple";
    // detach makes sure secret owns its buffer before the wipe.
    secret.detach();
    Crypto::wipe(secret);
    EXPECT_TRUE(secret.isEmpty());

    // A buffer shared with another copy belongs to that copy too; overwriting it would change it.
    QByteArray original = "token";
    // Through implicit sharing, copy and original use one buffer here. wipe has to empty copy
    // without overwriting the bytes that original still reads.
    QByteArray copy = original;
    Crypto::wipe(copy);
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(original, "token");

    // fromRawData points at the literal's bytes without copying them. wipe must still leave raw
    // empty without writing into that memory.
    QByteArray raw = QByteArray::fromRawData("literal", 7);
    Crypto::wipe(raw);
    EXPECT_TRUE(raw.isEmpty());
}

TEST(Crypto, HexIsLowerCase)
{
    // fromHex accepts mixed-case input, and hex must still write all of it in lower case.
    EXPECT_EQ(Crypto::hex(QByteArray::fromHex("00ff10abCD")), "00ff10abcd");
    EXPECT_EQ(Crypto::hex({}), "");
}

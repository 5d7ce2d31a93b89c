/*
 * Wraps OpenSSL libcrypto for SHA-256 (one-shot and streaming), HMAC-SHA-256, random bytes,
 * constant-time comparison, wiping and hex text. Every failure of the library throws an
 * OperatorError through libraryFailed, so a caller gets a whole result or an exception. The
 * streaming Sha256 owns one digest context, moved but never copied, and restarts it after each
 * finish.
 */
#include "Platform/Core/Crypto.h"

#include "Platform/Core/OperatorError.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <utility>

namespace wick::platform::Crypto {

namespace {

[[noreturn]] void libraryFailed()
{
    throw OperatorError(QStringLiteral("The computer\u2019s cryptography library failed. Nothing was changed."));
}

// The calls checked here report success as 1; any other value counts as failure.
void check(int result)
{
    if (result != 1)
        libraryFailed();
}

} // namespace

QByteArray sha256(QByteArrayView data)
{
    QByteArray digest(Sha256Length, Qt::Uninitialized);
    unsigned int length = 0;
    check(EVP_Digest(data.data(), size_t(data.size()), reinterpret_cast<unsigned char*>(digest.data()),
                     &length, EVP_sha256(), nullptr));
    return digest;
}

QString sha256Hex(QByteArrayView data)
{
    return hex(sha256(data));
}

Sha256::Sha256() : m_context(EVP_MD_CTX_new())
{
    if (!m_context)
        libraryFailed();
    // The context is freed here because the destructor does not run when a constructor throws.
    if (EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(m_context);
        libraryFailed();
    }
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_context);
}

// The moved-from object keeps a null context, so its update and finish throw instead of using a
// context it no longer owns.
Sha256::Sha256(Sha256&& other) noexcept : m_context(std::exchange(other.m_context, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept
{
    // Swapping hands the old context to other, which frees it when destroyed.
    std::swap(m_context, other.m_context);
    return *this;
}

void Sha256::update(QByteArrayView data)
{
    if (!m_context)
        libraryFailed();
    check(EVP_DigestUpdate(m_context, data.data(), size_t(data.size())));
}

QByteArray Sha256::finish()
{
    if (!m_context)
        libraryFailed();
    QByteArray digest(Sha256Length, Qt::Uninitialized);
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(m_context, reinterpret_cast<unsigned char*>(digest.data()), &length));
    // Restarting makes the next update begin a new hash.
    check(EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr));
    return digest;
}

QString Sha256::finishHex()
{
    return hex(finish());
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data)
{
    // OpenSSL refuses a null key pointer even with length 0; an empty key is still a valid key.
    static const unsigned char emptyKey = 0;
    const void* keyBytes = key.isEmpty() ? static_cast<const void*>(&emptyKey) : static_cast<const void*>(key.data());
    // Empty data gets the same non-null pointer substitution as the key.
    const unsigned char emptyData = 0;
    const auto* dataBytes = data.isEmpty() ? &emptyData : reinterpret_cast<const unsigned char*>(data.data());
    QByteArray mac(Sha256Length, Qt::Uninitialized);
    unsigned int length = 0;
    // A null return, or any length other than 32, is a failure.
    if (!HMAC(EVP_sha256(), keyBytes, int(key.size()), dataBytes, size_t(data.size()),
              reinterpret_cast<unsigned char*>(mac.data()), &length)
        || length != unsigned(Sha256Length))
        libraryFailed();
    return mac;
}

QByteArray randomBytes(int count)
{
    // Zero or negative counts give an empty array without calling the generator.
    if (count <= 0)
        return {};
    QByteArray bytes(count, Qt::Uninitialized);
    check(RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count));
    return bytes;
}

bool constantTimeEqual(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    // Equal empty views are equal without passing their possibly null pointers to the library.
    if (a.isEmpty())
        return true;
    return CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

void wipe(QByteArray& secret)
{
    // Only an unshared buffer is overwritten, across its whole capacity, so bytes past size() are
    // cleared too.
    if (secret.isDetached() && secret.capacity() > 0)
        OPENSSL_cleanse(secret.data(), size_t(secret.capacity()));
    secret.clear();
}

QString hex(QByteArrayView bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    // Each byte becomes two digits, high half first: 0xA5 gives "a5".
    QString text(bytes.size() * 2, Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = QLatin1Char(digits[b >> 4]);
        *out++ = QLatin1Char(digits[b & 0x0f]);
    }
    return text;
}

void keepThreadStateThroughExit()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace wick::platform::Crypto

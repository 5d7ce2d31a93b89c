#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

struct evp_md_ctx_st;

// Hashing, message authentication and secure randomness over OpenSSL 3 libcrypto.
// Failures of the library itself (which do not happen on a working system) throw wick::OperatorError.
namespace wick::platform::Crypto {

inline constexpr int Sha256Length = 32;

// SHA-256 digest (32 bytes) and its 64 lower-case hexadecimal characters.
QByteArray sha256(QByteArrayView data);
QString sha256Hex(QByteArrayView data);

// Streaming SHA-256 for data too large to hold at once (movie files). finish() returns the
// digest and starts a fresh computation, so one object can hash several inputs in turn.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(QByteArrayView data);
    QByteArray finish();
    QString finishHex();

private:
    evp_md_ctx_st* m_context = nullptr;
};

// HMAC-SHA-256 (RFC 2104) of data under key: 32 bytes.
QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);

// count bytes from the system's secure random generator.
QByteArray randomBytes(int count);

// Equality that takes the same time wherever the first difference lies; arrays of different
// lengths are unequal at once (the length is not secret).
bool constantTimeEqual(QByteArrayView a, QByteArrayView b);

// Overwrites the bytes of a secret before it is released, then empties the array. A buffer still
// shared with other copies is left to them (overwriting it would change their values); each holder
// wipes its own copy.
void wipe(QByteArray& secret);

// Lower-case hexadecimal form of bytes.
QString hex(QByteArrayView bytes);

// The library keeps state for every thread that used it and frees it as each thread ends; left
// to itself it also frees all of it from an exit handler, while pool threads that are joined
// only after that handler may still end and free their own again (a double free at exit). The
// handler is left out, and each thread's state goes with its thread. Process-wide: called once
// at start-up, before anything else uses the library.
void keepThreadStateThroughExit();

} // namespace wick::platform::Crypto

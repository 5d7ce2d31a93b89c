#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A throw-away certificate authority made in memory at test start (OpenSSL, P-256 keys), and
// server certificates it signs, so that TLS clients under test verify a local stand-in exactly
// as they verify the real provider: peer and name checks stay on, only the trusted root differs.
namespace wick::test {

struct TestCertificate {
    QByteArray certificatePem; // the leaf, then the authority
    QByteArray privateKeyPem;
};

class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const QString& commonName = QStringLiteral("Lumenwick Test Authority"));
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // A server certificate for these subject alternative names ("IP:127.0.0.1",
    // "DNS:*.content.test", ...), valid from an hour ago for a day.
    TestCertificate issue(const QStringList& alternativeNames) const;

    const QByteArray& certificatePem() const { return m_certificatePem; }
    // The authority's certificate written to a file of its own, for CURLOPT_CAINFO.
    QString certificateFile() const;

private:
    struct Keys;
    Keys* m_keys;
    QByteArray m_certificatePem;
    QTemporaryDir m_folder;
};

} // namespace wick::test

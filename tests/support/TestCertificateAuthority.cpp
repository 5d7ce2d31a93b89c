/*
 * Builds a self-signed P-256 authority in memory, keeps its PEM, and writes it to authority.pem in
 * a temporary folder so that file-based trust settings can point at it. Each issue() call makes a
 * fresh key and leaf certificate, signs the leaf with the authority's key, and returns the leaf
 * followed by the authority, together with the leaf's key. The OpenSSL objects are raw pointers
 * held in the private Keys struct and freed in the destructor. Each OpenSSL step whose result is
 * checked goes through check(), which throws std::runtime_error on failure.
 */
#include "support/TestCertificateAuthority.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace wick::test {

namespace {

// Turns a failed step into an exception that names it, e.g. "test certificate: sign".
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

// Writes into a memory BIO and copies its bytes out before freeing it, because BIO_get_mem_data
// points into the BIO's own buffer.
QByteArray pemOf(X509* certificate)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, length);
    BIO_free(bio);
    return pem;
}

QByteArray pemOf(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase, so the key is written unencrypted.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, length);
    BIO_free(bio);
    return pem;
}

void addExtension(X509* certificate, X509* issuer, int nid, const QByteArray& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The issuer is what the "keyid" authority key identifier is read from, and the subject is
    // what "hash" is computed over. For the authority, both are the same certificate.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData());
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

X509* makeCertificate(EVP_PKEY* key, const QString& commonName)
{
    // Atomic and shared by every call, so each certificate this process makes gets a distinct
    // serial, starting at 1000.
    static std::atomic<long> serial{1000};
    X509* certificate = X509_new();
    // The value 2 means an X.509 v3 certificate, which is what carries extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
    // Valid from an hour ago until a day from now, so small clock differences do not make it
    // not-yet-valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1,
                               -1, 0);
    return certificate;
}

} // namespace

struct TestCertificateAuthority::Keys {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

TestCertificateAuthority::TestCertificateAuthority(const QString& commonName)
    : m_keys(new Keys)
{
    m_keys->key = EVP_EC_gen("P-256");
    check(m_keys->key != nullptr, "key");
    m_keys->certificate = makeCertificate(m_keys->key, commonName);
    // The issuer name is the certificate's own subject, which makes the authority self-signed.
    X509_set_issuer_name(m_keys->certificate, X509_get_subject_name(m_keys->certificate));
    addExtension(m_keys->certificate, m_keys->certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(m_keys->certificate, m_keys->certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The subject key identifier computed here is what issued leaves refer to through their
    // "keyid" authority key identifier.
    addExtension(m_keys->certificate, m_keys->certificate, NID_subject_key_identifier, "hash");
    check(X509_sign(m_keys->certificate, m_keys->key, EVP_sha256()) > 0, "sign");
    m_certificatePem = pemOf(m_keys->certificate);

    QFile file(m_folder.filePath(QStringLiteral("authority.pem")));
    // The file must open and the whole PEM must be written. A short write fails too.
    check(file.open(QIODevice::WriteOnly) && file.write(m_certificatePem) == m_certificatePem.size(), "file");
}

TestCertificateAuthority::~TestCertificateAuthority()
{
    X509_free(m_keys->certificate);
    EVP_PKEY_free(m_keys->key);
    delete m_keys;
}

QString TestCertificateAuthority::certificateFile() const
{
    return m_folder.filePath(QStringLiteral("authority.pem"));
}

TestCertificate TestCertificateAuthority::issue(const QStringList& alternativeNames) const
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key");
    X509* certificate = makeCertificate(key, QStringLiteral("Lumenwick stand-in"));
    X509_set_issuer_name(certificate, X509_get_subject_name(m_keys->certificate));
    addExtension(certificate, m_keys->certificate, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate, m_keys->certificate, NID_key_usage, "critical,digitalSignature");
    addExtension(certificate, m_keys->certificate, NID_ext_key_usage, "serverAuth");
    addExtension(certificate, m_keys->certificate, NID_subject_alt_name, alternativeNames.join(u',').toUtf8());
    addExtension(certificate, m_keys->certificate, NID_authority_key_identifier, "keyid");
    // Signed with the authority's key, not the leaf's own, so the authority's certificate verifies
    // it.
    check(X509_sign(certificate, m_keys->key, EVP_sha256()) > 0, "sign");
    // The PEM texts are copied out before the OpenSSL objects are freed below.
    TestCertificate issued{pemOf(certificate) + m_certificatePem, pemOf(key)};
    X509_free(certificate);
    EVP_PKEY_free(key);
    return issued;
}

} // namespace wick::test

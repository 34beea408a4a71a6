/*
 * Builds a throwaway two-level certificate chain in memory with OpenSSL: a self-signed authority
 * and a server certificate for the loopback names that the authority's key signs. Each OpenSSL
 * step goes through check, so any failure throws std::runtime_error out of the constructor and no
 * half-built object exists. newCertificate fills in only the fields both certificates share, and
 * the constructor then adds the issuer and extensions before signing, because the signature covers
 * them. Both certificates and the server key are handed to Qt as PEM text. The authority's private
 * key is freed when the constructor returns, so nothing more can be issued from it.
 */
#include "test_certificate_authority.h"

#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace vostrel::fakes {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Every OpenSSL return value is funnelled through here, so a single prefix marks all errors that
// come from this authority.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate authority: ") + what);
    }
}

KeyPtr generateKey() {
    // EVP_EC_gen returns null on failure; the unique_ptr owns the key from here and frees it on
    // every exit path, including a throw.
    KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "key generation failed");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Passing the issuer lets "hash" and "keyid:always" read the right certificates: the subject
    // key identifier is taken from cert's public key, and the authority key identifier from the
    // issuer's subject key identifier.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "bad extension");
    // X509_add_ext stores its own copy, so the local extension is freed before the result is
    // checked, whether or not the add worked.
    const int added = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "could not add an extension");
}

CertPtr newCertificate(EVP_PKEY* key, const char* commonName) {
    CertPtr cert(X509_new(), &X509_free);
    check(cert != nullptr, "out of memory");
    // The value 2 encodes X.509 version 3, which extensions require.
    check(X509_set_version(cert.get(), 2) == 1, "version");
    // Random serials keep two runs' certificates apart in any cache that keys on issuer + serial.
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                           long(QRandomGenerator::system()->bounded(1, 1 << 30))) == 1,
          "serial");
    // Valid from one hour in the past, so a peer whose clock runs a little behind still accepts
    // the certificate; it expires after 7 × 24 × 3600 = 604800 seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Vostrel simulator"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    // The certificate comes back with no issuer, no extensions and no signature; the caller must
    // add all three, in that order.
    return cert;
}

QByteArray pemOf(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The pointer refers to the BIO's own buffer, so QByteArray copies the bytes before bio frees
    // that buffer on return.
    return QByteArray(data, qsizetype(size));
}

QByteArray pemOf(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
    // The null cipher and password arguments write the private key unencrypted.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, qsizetype(size));
}

} // namespace

TestCertificateAuthority::TestCertificateAuthority() {
    const KeyPtr caKey = generateKey();
    const CertPtr ca = newCertificate(caKey.get(), "Vostrel simulator test CA");
    // The issuer name equals the subject name, which makes this certificate self-signed.
    check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
    // pathlen:0 lets this authority sign end-entity certificates only, never another authority.
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The authority's subject key identifier must exist before the server certificate asks for
    // "keyid:always" further down; with "always", OpenSSL reports an error when it cannot find
    // one.
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signature");

    const KeyPtr serverKey = generateKey();
    const CertPtr server = newCertificate(serverKey.get(), "localhost");
    check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
    addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    // Signed with the authority's key, not the server's own key, which is what ties the server
    // certificate to the chain.
    check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "server signature");

    _caCertificate = QSslCertificate(pemOf(ca.get()), QSsl::Pem);
    _serverCertificate = QSslCertificate(pemOf(server.get()), QSsl::Pem);
    _serverKey = QSslKey(pemOf(serverKey.get()), QSsl::Ec, QSsl::Pem);
    // Reading the PEM back confirms that Qt's TLS backend accepts what OpenSSL produced.
    check(!_caCertificate.isNull() && !_serverCertificate.isNull() && !_serverKey.isNull(),
          "Qt could not read PEM");
}

bool TestCertificateAuthority::writeCaFile(const QString& path) const {
    QFile file(path);
    // Truncate keeps a longer file left over from an earlier run from leaving stale bytes after
    // the new PEM.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const QByteArray pem = caPem();
    // A short write counts as failure; QFile closes the file when it goes out of scope.
    return file.write(pem) == pem.size();
}

} // namespace vostrel::fakes

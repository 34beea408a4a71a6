#pragma once

#include <QtCore/QByteArray>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslKey>

namespace vostrel::fakes {

// A throwaway certificate authority made at start-up, and a server certificate it signed for
// 127.0.0.1, ::1 and localhost. Only clients told to trust caCertificate() accept the server: the
// product's certificate checks stay as they are.
class TestCertificateAuthority {
public:
    // Generates fresh P-256 keys; throws std::runtime_error when the crypto library fails.
    TestCertificateAuthority();

    const QSslCertificate& caCertificate() const { return _caCertificate; }
    const QSslCertificate& serverCertificate() const { return _serverCertificate; }
    const QSslKey& serverKey() const { return _serverKey; }
    QByteArray caPem() const { return _caCertificate.toPem(); }

    // Writes the authority's certificate as PEM; false when the file cannot be written.
    bool writeCaFile(const QString& path) const;

private:
    QSslCertificate _caCertificate;
    QSslCertificate _serverCertificate;
    QSslKey _serverKey;
};

} // namespace vostrel::fakes

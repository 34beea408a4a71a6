// Trusting a development backend's own certificate authority (the simulator's), for demos and
// development only. A release PC never sets the variable, and then nothing changes.
#pragma once

#include <QtCore/QList>
#include <QtNetwork/QSslCertificate>

namespace vostrel {

// The name of the environment variable that names the PEM file.
inline constexpr char kDevelopmentCaFileVariable[] = "VOSTREL_DEV_CA_FILE";

// The authorities in the PEM file that VOSTREL_DEV_CA_FILE names, to be trusted on top of the
// system's; empty when the variable is unset or empty. The first use logs a warning that names the
// file, so a PC trusting more than it should shows it in its log. Throws AgentException when the
// file cannot be read or holds no certificate: quietly ignoring it would fail later as a puzzling
// TLS error.
QList<QSslCertificate> developmentCaCertificates();

} // namespace vostrel

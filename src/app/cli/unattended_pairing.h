#pragma once

#include "services/pairing/pairing_service.h"

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <memory>

class QTextStream;

namespace vostrel {

class ConfigStorage;

// What `vostrel_agent --pair` was given.
struct UnattendedPairingRequest {
    QString serverUrl;
    QString pairingKey;
    QString deviceName;
    QString code;
};

// Pairs this PC without a window, for roll-outs and scripts: the same steps and messages as the
// pairing screen. Prints the venue and Code B, waits for the admin's confirmation, saves the new
// configuration and prints "Paired with <venue>". Every failure prints the message staff would
// see on screen to err. The agent secret is never printed. Returns the process exit code: 0 when
// paired, 1 otherwise.
QCoro::Task<int> runUnattendedPairing(UnattendedPairingRequest request,
                                      std::shared_ptr<ConfigStorage> storage, QTextStream& out,
                                      QTextStream& err, PairingServiceOptions options = {});

} // namespace vostrel

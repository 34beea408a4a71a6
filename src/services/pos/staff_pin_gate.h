#pragma once

#include "data/api/api_client.h"
#include "services/pos/offline_staff_pin_vault.h"

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace vostrel {

struct StaffPinAccepted {
    // Accepted by the offline vault because the backend could not be reached.
    bool offline = false;
};
struct StaffPinRefused {
    QString message; // for staff, as it stands
};
using StaffPinResult = std::variant<StaffPinAccepted, StaffPinRefused>;

// Staff moves on a station (leaving a kiosk, setting one up) need the venue's staff PIN. The
// backend decides; when it cannot be reached, PINs it accepted recently on this PC still work,
// through the offline vault.
class StaffPinGate {
public:
    static constexpr std::chrono::seconds kBackendTimeout{8};

    // options: the backend client's trust and clock (its timeout is replaced by the check's own).
    StaffPinGate(std::unique_ptr<OfflineStaffPinVault> vault, ApiClientOptions options = {});

    QCoro::Task<StaffPinResult> check(bool allowOffline, QString pin, QString serverBaseUrl,
                                      QString venueSlug);
    // A store that cannot be read gives false, with a warning.
    QCoro::Task<bool> canCheckOffline(QString serverBaseUrl, QString venueSlug);
    // The backend's answer, kept in the vault for offline use; the vault's when the backend fails.
    QCoro::Task<std::optional<int>> pinLength(QString serverBaseUrl, QString venueSlug);

    OfflineStaffPinVault& vault() { return *_vault; }

private:
    QCoro::Task<StaffPinResult> _checkOffline(QString pin, QString serverBaseUrl, QString venueSlug);

    std::unique_ptr<OfflineStaffPinVault> _vault;
    ApiClientOptions _options;
};

// The refusal for a lock-out that ends at until, seen at now: whole minutes left, rounded up, 1 at
// least.
QString offlinePinLockedMessage(const QDateTime& until, const QDateTime& now);

} // namespace vostrel

#pragma once

#include "services/printing/printer_send_queue.h"
#include "shared/clock.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QThreadPool;

namespace vostrel {

class SecureStore;

struct OfflinePinAccepted {};
struct OfflinePinWrong {
    int triesLeft = 0;
};
struct OfflinePinLocked {
    QDateTime until; // UTC
};
// No live saved PIN for the venue.
struct OfflinePinUnavailable {};
using OfflinePinResult =
    std::variant<OfflinePinAccepted, OfflinePinWrong, OfflinePinLocked, OfflinePinUnavailable>;

// Salted PBKDF2 hashes of the staff PINs the backend accepted recently on this PC, so staff can
// still leave a kiosk when the internet is down. Only hashes are kept, in the secure store, and
// wrong guesses lock the offline check for a while.
//
// Every operation runs after the one before it has finished (each is a read-modify-write of one
// store value); a failed one does not stop those behind it. A store failure is thrown to the caller.
// The vault must outlive the operations it started.
class OfflineStaffPinVault {
public:
    static constexpr char kStoreKey[] = "offline_staff_pins_v1";
    static constexpr int kIterations = 200000;
    static constexpr int kMaxEntries = 5;
    static constexpr int kFailuresBeforeLock = 5;
    static constexpr qint64 kEntryLifetimeSeconds = 7776000; // 90 days
    static constexpr qint64 kLockSeconds = 300;

    // PIN bytes, salt, iterations → 32-byte hash. Called on a worker thread.
    using Derive = std::function<QByteArray(const QByteArray& pin, const QByteArray& salt, int iterations)>;
    // n bytes from a cryptographically secure source.
    using RandomBytes = std::function<QByteArray(int count)>;

    explicit OfflineStaffPinVault(std::shared_ptr<SecureStore> store,
                                  std::shared_ptr<Clock> clock = SystemClock::shared(),
                                  int iterations = kIterations, Derive derive = {}, RandomBytes random = {});
    ~OfflineStaffPinVault();

    // The origin of the server (or its trimmed text when it is no URL), lower-case, "|", and the
    // trimmed lower-case venue slug.
    const Clock& clock() const { return *_clock; }

    static QString venueKey(const QString& serverBaseUrl, const QString& venueSlug);

    QCoro::Task<OfflinePinResult> verify(QString serverBaseUrl, QString venueSlug, QString pin);
    // The backend accepted the PIN just now.
    QCoro::Task<> remember(QString serverBaseUrl, QString venueSlug, QString pin);
    // The backend refused the PIN: it must stop working offline too.
    QCoro::Task<> forget(QString serverBaseUrl, QString venueSlug, QString pin);
    QCoro::Task<bool> hasUsablePin(QString serverBaseUrl, QString venueSlug);
    QCoro::Task<std::optional<int>> pinLength(QString serverBaseUrl, QString venueSlug);
    QCoro::Task<> savePinLength(QString serverBaseUrl, QString venueSlug, int length);

private:
    using Json = nlohmann::ordered_json;
    struct Entry {
        QByteArray salt;
        QByteArray hash;
        int iterations = 0;
        QDateTime acceptedAt;
        Json raw;
    };

    template <typename Operation>
    auto _inTurn(Operation operation) -> decltype(operation()) {
        return _queue.run(QString(), std::move(operation));
    }

    QCoro::Task<Json> _load();
    QCoro::Task<> _save(const Json& all);
    std::vector<Json> _liveEntries(const Json& record) const;
    // The index among entries of the first whose hash is the PIN's, none when no entry matches.
    QCoro::Task<std::optional<size_t>> _match(std::vector<Json> entries, QByteArray pin);
    QCoro::Task<QByteArray> _derive(QByteArray pin, QByteArray salt, int iterations);

    QCoro::Task<OfflinePinResult> _verify(QString key, QString pin);
    QCoro::Task<> _remember(QString key, QString pin);
    QCoro::Task<> _forget(QString key, QString pin);

    std::shared_ptr<SecureStore> _store;
    std::shared_ptr<Clock> _clock;
    int _iterations;
    Derive _deriveFunction;
    RandomBytes _random;
    std::unique_ptr<QThreadPool> _worker;
    PrinterSendQueue _queue;
};

} // namespace vostrel

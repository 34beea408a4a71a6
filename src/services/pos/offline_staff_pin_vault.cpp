/*
 * Keeps salted hashes of recently accepted staff PINs in one secure-store value: a JSON object
 * keyed by venueKey, where each venue's record holds up to five entries (salt, hash, iterations,
 * accepted_at) plus a failure count, an optional locked_until and an optional pin_length. Each
 * public call computes the key, then runs its worker through _inTurn. Each worker loads the whole
 * object, changes one record and saves the whole object back. Hash derivations run on a private
 * one-thread pool, so a slow PBKDF2 never blocks the caller's thread.
 */
#include "services/pos/offline_staff_pin_vault.h"

#include "config/secure_store.h"
#include "services/lan/same_secret.h"
#include "shared/logger.h"
#include "shared/pbkdf2.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThreadPool>
#include <QtCore/QUrl>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

QString textOf(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                       : QString();
}

std::optional<qint64> integerOf(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    return found->get<qint64>();
}

// A missing, non-string or unparsable value gives a null QDateTime, so callers only need to test
// isValid().
QDateTime utcTimeOf(const Json& object, const char* key) {
    const QString text = textOf(object, key);
    QDateTime time = text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}

std::string utcText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

// bounded(256) yields 0..255, so every byte value is possible.
QByteArray systemRandomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator* random = QRandomGenerator::system();
    for (char& byte : bytes) {
        byte = char(random->bounded(256));
    }
    return bytes;
}

} // namespace

// Without a derive function the vault uses PBKDF2-HMAC-SHA256; without a random source it uses the
// system generator.
OfflineStaffPinVault::OfflineStaffPinVault(std::shared_ptr<SecureStore> store, std::shared_ptr<Clock> clock,
                                           int iterations, Derive derive, RandomBytes random)
    : _store(std::move(store))
    , _clock(std::move(clock))
    , _iterations(iterations)
    , _deriveFunction(derive ? std::move(derive)
                             : Derive([](const QByteArray& pin, const QByteArray& salt, int count) {
                                   return pbkdf2HmacSha256(pin, salt, count);
                               }))
    , _random(random ? std::move(random) : RandomBytes(systemRandomBytes))
    , _worker(std::make_unique<QThreadPool>()) {
    // One thread means at most one derivation runs at a time, whatever the number of callers.
    _worker->setMaxThreadCount(1);
}

OfflineStaffPinVault::~OfflineStaffPinVault() {
    // Blocks until a running derivation ends, so no pool thread is still working while the pool is
    // destroyed.
    _worker->waitForDone();
}

QString OfflineStaffPinVault::venueKey(const QString& serverBaseUrl, const QString& venueSlug) {
    const QString trimmed = serverBaseUrl.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    QString server = trimmed;
    if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) {
        QUrl origin = url;
        const int defaultPort = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0  ? 443
                                : url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ? 80
                                                                                                        : -1;
        // An explicit port is kept only when it differs from the scheme's default, so ":443" and
        // no port give the same key.
        if (origin.port() == defaultPort) {
            origin.setPort(-1);
        }
        server =
            origin
                .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                .toString(QUrl::FullyEncoded);
    }
    // When the text has no scheme or host, the trimmed text itself stands in for the origin.
    return server.toLower() + QLatin1Char('|') + venueSlug.trimmed().toLower();
}

QCoro::Task<OfflineStaffPinVault::Json> OfflineStaffPinVault::_load() {
    auto reading = _store->read(QString::fromLatin1(kStoreKey));
    const std::optional<QString> text = co_await reading;
    if (!text || text->trimmed().isEmpty()) {
        co_return Json::object();
    }
    // Parsing with exceptions off yields a discarded value on bad text; that is not an object, so
    // the vault starts empty, and its next save replaces the unreadable text.
    Json all = Json::parse(text->toStdString(), nullptr, false);
    if (!all.is_object()) {
        logWarning(QStringLiteral("Offline staff PINs unreadable, starting empty"));
        co_return Json::object();
    }
    co_return all;
}

QCoro::Task<> OfflineStaffPinVault::_save(const Json& all) {
    auto writing = _store->write(QString::fromLatin1(kStoreKey), QString::fromStdString(all.dump()));
    co_await writing;
}

// An entry counts as live only with a valid accepted_at less than kEntryLifetimeSeconds (90 days)
// before now; entries that are not objects, or lack a readable time, are left out.
std::vector<OfflineStaffPinVault::Json> OfflineStaffPinVault::_liveEntries(const Json& record) const {
    std::vector<Json> live;
    const auto entries = record.find("entries");
    if (entries == record.end() || !entries->is_array()) {
        return live;
    }
    const QDateTime now = _clock->now().toUTC();
    for (const Json& entry : *entries) {
        if (!entry.is_object()) {
            continue;
        }
        const QDateTime acceptedAt = utcTimeOf(entry, "accepted_at");
        if (acceptedAt.isValid() && acceptedAt.secsTo(now) < kEntryLifetimeSeconds) {
            live.push_back(entry);
        }
    }
    return live;
}

// The function and its arguments are copied into the task, so it never reads the vault's members
// on the pool thread.
QCoro::Task<QByteArray> OfflineStaffPinVault::_derive(QByteArray pin, QByteArray salt, int iterations) {
    auto derivation = QtConcurrent::run(_worker.get(), [derive = _deriveFunction, pin, salt, iterations] {
        return derive(pin, salt, iterations);
    });
    co_return co_await derivation;
}

// Entries are tried one by one, each with its own salt and stored iteration count, and each
// derivation is awaited before the next starts; the first match wins.
QCoro::Task<std::optional<size_t>> OfflineStaffPinVault::_match(std::vector<Json> entries, QByteArray pin) {
    for (size_t i = 0; i < entries.size(); ++i) {
        const Json& entry = entries[i];
        const QByteArray salt =
            QByteArray::fromBase64(textOf(entry, "salt").toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const QByteArray hash =
            QByteArray::fromBase64(textOf(entry, "hash").toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const std::optional<qint64> iterations = integerOf(entry, "iterations");
        // A count far above ours would hold the worker for minutes on one guess.
        if (salt.isEmpty() || hash.isEmpty() || !iterations || *iterations < 1 ||
            *iterations > 10 * kIterations) {
            logWarning(QStringLiteral("Skipping a broken offline PIN entry"));
            continue;
        }
        auto derivation = _derive(pin, salt, int(*iterations));
        const QByteArray derived = co_await derivation;
        // Comparing sizes first keeps sameSecret to equal-length inputs; a hash of another length
        // can never match.
        if (derived.size() == hash.size() && sameSecret(derived, hash)) {
            co_return i;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<OfflinePinResult> OfflineStaffPinVault::verify(QString serverBaseUrl, QString venueSlug,
                                                           QString pin) {
    // The key is computed before queueing, so the queued operation captures only the key and the
    // PIN.
    return _inTurn([this, key = venueKey(serverBaseUrl, venueSlug), pin] { return _verify(key, pin); });
}

QCoro::Task<OfflinePinResult> OfflineStaffPinVault::_verify(QString key, QString pin) {
    auto loading = _load();
    Json all = co_await loading;
    // operator[] creates a missing record in memory; it is only written back on the paths below
    // that save.
    Json& record = all[key.toStdString()];
    if (!record.is_object()) {
        record = Json::object();
    }
    const QDateTime now = _clock->now().toUTC();
    const QDateTime lockedUntil = utcTimeOf(record, "locked_until");
    // A lock still running is answered before any hash is derived, so guesses during a lock cost
    // no work and never extend it.
    if (lockedUntil.isValid() && now < lockedUntil) {
        co_return OfflinePinLocked{lockedUntil};
    }
    const std::vector<Json> live = _liveEntries(record);
    // Nothing is saved on this path, so an empty venue does not gain a record.
    if (live.empty()) {
        co_return OfflinePinUnavailable{};
    }
    auto matching = _match(live, pin.toUtf8());
    const std::optional<size_t> match = co_await matching;
    if (match) {
        record["failures"] = 0;
        record.erase("locked_until");
        auto saving = _save(all);
        co_await saving;
        co_return OfflinePinAccepted{};
    }
    // Anything out of range in the stored count is read as a fresh start, never as a longer lock.
    const qint64 stored = integerOf(record, "failures").value_or(0);
    // With kFailuresBeforeLock at 5, a stored count of 2 gives failures 2: the guess stores 3 and
    // reports 5 - 1 - 2 = 2 tries left.
    const int failures = stored < 0 || stored >= kFailuresBeforeLock ? 0 : int(stored);
    // The fifth wrong guess in a row (stored 4) fails this test and falls through to the lock
    // below.
    if (failures + 1 < kFailuresBeforeLock) {
        record["failures"] = failures + 1;
        auto saving = _save(all);
        co_await saving;
        co_return OfflinePinWrong{kFailuresBeforeLock - 1 - failures};
    }
    // The lock lasts kLockSeconds (300 s); the count is reset so that after the lock the staff
    // member gets five tries again.
    const QDateTime until = now.addSecs(kLockSeconds);
    record["failures"] = 0;
    record["locked_until"] = utcText(until);
    auto saving = _save(all);
    co_await saving;
    co_return OfflinePinLocked{until};
}

QCoro::Task<> OfflineStaffPinVault::remember(QString serverBaseUrl, QString venueSlug, QString pin) {
    return _inTurn([this, key = venueKey(serverBaseUrl, venueSlug), pin] { return _remember(key, pin); });
}

QCoro::Task<> OfflineStaffPinVault::_remember(QString key, QString pin) {
    auto loading = _load();
    Json all = co_await loading;
    Json& record = all[key.toStdString()];
    if (!record.is_object()) {
        record = Json::object();
    }
    // Working only on live entries means expired or broken entries are dropped from the record
    // when it is saved below.
    std::vector<Json> live = _liveEntries(record);
    const QByteArray pinBytes = pin.toUtf8();
    auto matching = _match(live, pinBytes);
    const std::optional<size_t> match = co_await matching;
    const QDateTime now = _clock->now().toUTC();
    if (match) {
        // A PIN already stored only gets its time refreshed, so no second entry is made for the
        // same PIN.
        live[*match]["accepted_at"] = utcText(now);
    } else {
        // A fresh 16-byte salt per entry; the hash uses the vault's current iteration count, which
        // is stored with the entry.
        const QByteArray salt = _random(16);
        auto derivation = _derive(pinBytes, salt, _iterations);
        const QByteArray hash = co_await derivation;
        Json entry = Json::object();
        entry["salt"] = salt.toBase64().toStdString();
        entry["hash"] = hash.toBase64().toStdString();
        entry["iterations"] = _iterations;
        entry["accepted_at"] = utcText(now);
        live.push_back(std::move(entry));
    }
    // Newest first, so the cut below drops the least recently accepted PINs; stable_sort keeps the
    // input order among entries with equal times.
    std::stable_sort(live.begin(), live.end(), [](const Json& a, const Json& b) {
        return utcTimeOf(a, "accepted_at") > utcTimeOf(b, "accepted_at");
    });
    if (live.size() > size_t(kMaxEntries)) {
        live.resize(kMaxEntries);
    }
    // A PIN the backend just accepted also clears any failures and lock for the venue.
    record["entries"] = live;
    record["failures"] = 0;
    record.erase("locked_until");
    auto saving = _save(all);
    co_await saving;
}

QCoro::Task<> OfflineStaffPinVault::forget(QString serverBaseUrl, QString venueSlug, QString pin) {
    return _inTurn([this, key = venueKey(serverBaseUrl, venueSlug), pin] { return _forget(key, pin); });
}

QCoro::Task<> OfflineStaffPinVault::_forget(QString key, QString pin) {
    auto loading = _load();
    Json all = co_await loading;
    // Uses find rather than operator[], so forgetting at a venue with no record writes nothing.
    const auto found = all.find(key.toStdString());
    if (found == all.end() || !found->is_object()) {
        co_return;
    }
    std::vector<Json> live = _liveEntries(*found);
    auto matching = _match(live, pin.toUtf8());
    const std::optional<size_t> match = co_await matching;
    if (!match) {
        co_return;
    }
    // Only the matching entry goes; the failure count and lock stay as they are.
    live.erase(live.begin() + std::ptrdiff_t(*match));
    (*found)["entries"] = live;
    auto saving = _save(all);
    co_await saving;
}

QCoro::Task<bool> OfflineStaffPinVault::hasUsablePin(QString serverBaseUrl, QString venueSlug) {
    return _inTurn([this, key = venueKey(serverBaseUrl, venueSlug)]() -> QCoro::Task<bool> {
        auto loading = _load();
        const Json all = co_await loading;
        const auto found = all.find(key.toStdString());
        co_return found != all.end() && found->is_object() && !_liveEntries(*found).empty();
    });
}

// The stored length is trusted only from 1 to 32; anything else, or a missing record, gives none.
QCoro::Task<std::optional<int>> OfflineStaffPinVault::pinLength(QString serverBaseUrl, QString venueSlug) {
    return _inTurn([this, key = venueKey(serverBaseUrl, venueSlug)]() -> QCoro::Task<std::optional<int>> {
        auto loading = _load();
        const Json all = co_await loading;
        const auto found = all.find(key.toStdString());
        if (found == all.end() || !found->is_object()) {
            co_return std::nullopt;
        }
        const std::optional<qint64> length = integerOf(*found, "pin_length");
        if (!length || *length < 1 || *length > 32) {
            co_return std::nullopt;
        }
        co_return int(*length);
    });
}

QCoro::Task<> OfflineStaffPinVault::savePinLength(QString serverBaseUrl, QString venueSlug, int length) {
    return _inTurn([this, key = venueKey(serverBaseUrl, venueSlug), length]() -> QCoro::Task<> {
        auto loading = _load();
        Json all = co_await loading;
        Json& record = all[key.toStdString()];
        if (!record.is_object()) {
            record = Json::object();
        }
        // An unchanged length skips the store write altogether.
        if (integerOf(record, "pin_length") == std::optional<qint64>(length)) {
            co_return;
        }
        record["pin_length"] = length;
        auto saving = _save(all);
        co_await saving;
    });
}

} // namespace vostrel

/*
 * Holds sync batches that stations leave for the captain until the captain's page takes them to
 * the backend and reports an answer, which the origin station then collects through results.
 * Batches are keyed by id, and a running sequence number lets take hand them out in the order they
 * arrived. _bytes tracks the size of every body, path and answer held, and _erase keeps it in
 * step. Every call except report first runs _expire, which drops batches older than twelve hours
 * whether answered or not.
 */
#include "services/lan/lan_relay_outbox.h"

#include "shared/clock.h"
#include "shared/logger.h"

#include <algorithm>
#include <vector>

namespace vostrel {

using Json = nlohmann::ordered_json;

LanRelayOutbox::LanRelayOutbox(std::shared_ptr<Clock> clock)
    : _clock(std::move(clock)) {
}

// Subtracts the batch's whole counted size, body and path plus any answer, before removing it.
void LanRelayOutbox::_erase(QMap<QString, Batch>::iterator it) {
    _bytes -= it->bytes;
    _batches.erase(it);
}

void LanRelayOutbox::_expire() {
    const QDateTime now = _clock->now();
    int dropped = 0;
    for (auto it = _batches.begin(); it != _batches.end();) {
        if (it->storedAt.msecsTo(now) >= qint64(kExpirySeconds) * 1000) {
            // The iterator is moved on before erasing, since an erased iterator cannot be
            // advanced.
            auto gone = it++;
            _erase(gone);
            ++dropped;
        } else {
            ++it;
        }
    }
    if (dropped > 0) {
        logWarning(QStringLiteral("LAN relay: dropped ") + QString::number(dropped) +
                   QStringLiteral(" batches nobody collected within ") +
                   QString::number(kExpirySeconds / 3600) + QStringLiteral(" h"));
    }
}

bool LanRelayOutbox::put(const QString& batchId, const Json& body, const QString& device,
                         const QString& path) {
    _expire();
    const auto existing = _batches.constFind(batchId);
    if (existing != _batches.cend()) {
        // A repeated id from the same station counts as accepted without being stored twice, so a
        // resent batch adds nothing; the same id from another station is refused.
        return existing->originDeviceId == device;
    }
    if (_batches.size() >= kCapacity) {
        logWarning(QStringLiteral("LAN relay: ") + QString::number(kCapacity) +
                   QStringLiteral(" batches are waiting, refused a batch of ") + device);
        return false;
    }
    const int ofStation =
        int(std::count_if(_batches.cbegin(), _batches.cend(),
                          [&device](const Batch& batch) { return batch.originDeviceId == device; }));
    if (ofStation >= kShareOfStation) {
        logWarning(QStringLiteral("LAN relay: ") + device + QStringLiteral(" already has ") +
                   QString::number(ofStation) + QStringLiteral(" batches waiting, refused another"));
        return false;
    }
    // Example: a body of 1,000 bytes as compact JSON with a path of 30 characters counts as 1,030
    // bytes.
    const qsizetype bytes = qsizetype(body.dump().size()) + path.size();
    if (_bytes + bytes > kMaxBytes) {
        logWarning(QStringLiteral("LAN relay: the waiting batches hold ") + QString::number(_bytes) +
                   QStringLiteral(" bytes, refused a batch of ") + QString::number(bytes) +
                   QStringLiteral(" bytes from ") + device);
        return false;
    }
    _batches.insert(batchId, Batch{device, path, body, _nextSequence++, _clock->now(), std::nullopt,
                                   std::nullopt, bytes});
    _bytes += bytes;
    return true;
}

Json LanRelayOutbox::take(int limit) {
    _expire();
    const QDateTime now = _clock->now();
    std::vector<QMap<QString, Batch>::iterator> ready;
    for (auto it = _batches.begin(); it != _batches.end(); ++it) {
        // Answered batches are never handed out again; a taken one without an answer comes back
        // once 120 seconds have passed since it was last taken.
        if (!it->response && (!it->takenAt || it->takenAt->msecsTo(now) >= qint64(kReofferSeconds) * 1000)) {
            ready.push_back(it);
        }
    }
    // QMap orders by batch id, so sorting by sequence restores the order of arrival.
    std::sort(ready.begin(), ready.end(),
              [](const auto& a, const auto& b) { return a->sequence < b->sequence; });
    Json batches = Json::array();
    for (auto& it : ready) {
        // A limit of zero or less returns an empty array.
        if (int(batches.size()) >= limit) {
            break;
        }
        it->takenAt = now;
        Json batch = Json::object();
        batch["batch_id"] = it.key().toStdString();
        batch["origin_device_id"] = it->originDeviceId.toStdString();
        batch["path"] = it->path.toStdString();
        batch["body"] = it->body;
        batches.push_back(std::move(batch));
    }
    return batches;
}

void LanRelayOutbox::report(const QString& batchId, const Json& response) {
    const auto it = _batches.find(batchId);
    // Only the first answer for a batch counts; later reports and unknown ids are ignored.
    if (it == _batches.end() || it->response) {
        return;
    }
    const qsizetype bytes = qsizetype(response.dump().size());
    it->response = response;
    // The answer's size joins the batch's count so that _erase frees it too.
    it->bytes += bytes;
    _bytes += bytes;
}

Json LanRelayOutbox::results(const QStringList& batchIds, const QString& device) {
    _expire();
    Json results = Json::object();
    for (const QString& id : batchIds) {
        const auto it = _batches.find(id);
        if (it == _batches.end() || it->originDeviceId != device || !it->response) {
            continue;
        }
        results[id.toStdString()] = *it->response;
        // Each answer is handed over once: collecting it removes the batch.
        _erase(it);
    }
    return results;
}

int LanRelayOutbox::waiting() {
    _expire();
    // Counts batches still without an answer, including ones taken and awaiting a report.
    return int(std::count_if(_batches.cbegin(), _batches.cend(),
                             [](const Batch& batch) { return !batch.response; }));
}

} // namespace vostrel

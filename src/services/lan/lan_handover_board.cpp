/*
 * Keeps the captain's table of order handovers, keyed by client uuid, each moving from requested
 * to offered or refused, and from offered to accepted. request opens or restarts an entry. offer
 * and refuse answer it for the holding station, and accept closes it for the requesting one. list
 * shows each station what waits on it. status tells either side the state and removes an entry
 * once the side still waiting for the last word has read it. Every offered record's size is
 * counted in _recordBytes, which _dropRecord keeps in step whenever a record leaves. request, list
 * and status first run _expire, which drops entries older than their lifetime.
 */
#include "services/lan/lan_handover_board.h"

#include "shared/clock.h"
#include "shared/logger.h"

namespace vostrel {

using Json = nlohmann::ordered_json;

namespace {

// Maps a status to its wire text; refused, and any value outside the four, both fall out of the
// switch to "refused".
const char* statusWire(LanHandoverStatus status) {
    switch (status) {
    case LanHandoverStatus::requested:
        return "requested";
    case LanHandoverStatus::offered:
        return "offered";
    case LanHandoverStatus::accepted:
        return "accepted";
    case LanHandoverStatus::refused:
        break;
    }
    return "refused";
}

} // namespace

LanHandoverBoard::LanHandoverBoard(std::shared_ptr<Clock> clock)
    : _clock(std::move(clock)) {
}

// Subtracts the record's counted size before forgetting it, so the total keeps matching the
// records still held; on an entry without a record it subtracts zero.
void LanHandoverBoard::_dropRecord(Handover& handover) {
    _recordBytes -= handover.recordBytes;
    handover.recordBytes = 0;
    handover.record.reset();
}

void LanHandoverBoard::_expire() {
    const QDateTime now = _clock->now();
    for (auto it = _handovers.begin(); it != _handovers.end();) {
        // Accepted entries live three times as long, counted from createdAt, the time of the
        // request: with 600 seconds an accepted handover stays until 30 minutes after it was
        // requested, the other states until 10.
        const qint64 lifetime =
            qint64(kLifetimeSeconds) * 1000 * (it->status == LanHandoverStatus::accepted ? 3 : 1);
        if (it->createdAt.msecsTo(now) >= lifetime) {
            _dropRecord(*it);
            // erase returns the next iterator, so the loop goes on without touching the removed
            // entry.
            it = _handovers.erase(it);
        } else {
            ++it;
        }
    }
}

bool LanHandoverBoard::request(const QString& clientUuid, const QString& holderDeviceId,
                               const QString& device, const std::optional<QString>& label) {
    _expire();
    // A station cannot ask for an order it holds itself.
    if (holderDeviceId == device) {
        return false;
    }
    const auto existing = _handovers.find(clientUuid);
    if (existing != _handovers.end()) {
        // An existing entry is replaced only when it was refused or when the same station asks
        // again, which restarts it and drops any offered record; another station's open request
        // keeps its place and this one is refused.
        if (existing->status != LanHandoverStatus::refused && existing->requesterDeviceId != device) {
            return false;
        }
        _dropRecord(*existing);
        _handovers.erase(existing);
    } else if (_handovers.size() >= kMaxHandovers) {
        logWarning(QStringLiteral("LAN handovers: ") + QString::number(kMaxHandovers) +
                   QStringLiteral(" are open, refused the request of ") + device);
        return false;
    }
    _handovers.insert(clientUuid, Handover{holderDeviceId, device, label, _clock->now(),
                                           LanHandoverStatus::requested, std::nullopt, 0, std::nullopt});
    return true;
}

bool LanHandoverBoard::offer(const QString& clientUuid, const QString& device, const Json& record) {
    const auto it = _handovers.find(clientUuid);
    if (it == _handovers.end() || it->holderDeviceId != device ||
        it->status != LanHandoverStatus::requested) {
        return false;
    }
    // Size is measured as compact JSON text, so the same record counts the same however it was
    // laid out when received.
    const qsizetype bytes = qsizetype(record.dump().size());
    // Example: with 15 MiB already held, a 2 MiB record would pass the 16 MiB budget, so the offer
    // is refused and the entry stays requested.
    if (_recordBytes + bytes > kMaxRecordBytes) {
        logWarning(QStringLiteral("LAN handovers: the open offers hold ") + QString::number(_recordBytes) +
                   QStringLiteral(" bytes, refused an offer of ") + QString::number(bytes) +
                   QStringLiteral(" bytes from ") + device);
        return false;
    }
    it->status = LanHandoverStatus::offered;
    it->record = record;
    it->recordBytes = bytes;
    _recordBytes += bytes;
    return true;
}

bool LanHandoverBoard::refuse(const QString& clientUuid, const QString& device,
                              const std::optional<QString>& reason) {
    const auto it = _handovers.find(clientUuid);
    if (it == _handovers.end() || it->holderDeviceId != device ||
        it->status != LanHandoverStatus::requested) {
        return false;
    }
    it->status = LanHandoverStatus::refused;
    it->reason = reason;
    return true;
}

bool LanHandoverBoard::accept(const QString& clientUuid, const QString& device) {
    const auto it = _handovers.find(clientUuid);
    if (it == _handovers.end() || it->requesterDeviceId != device ||
        it->status != LanHandoverStatus::offered) {
        return false;
    }
    it->status = LanHandoverStatus::accepted;
    // The requester received the record through list, so it is released here; the entry stays as
    // accepted so that the holder can read that state through status.
    _dropRecord(*it);
    return true;
}

Json LanHandoverBoard::list(const QString& device) {
    _expire();
    Json toSend = Json::array();
    Json toTake = Json::array();
    for (auto it = _handovers.cbegin(); it != _handovers.cend(); ++it) {
        // A station sees requests it must answer while they are requested, and records it may take
        // while they stay offered; list changes nothing, so an offered record comes back on each
        // call until accept.
        if (it->holderDeviceId == device && it->status == LanHandoverStatus::requested) {
            Json item = Json::object();
            item["client_uuid"] = it.key().toStdString();
            item["requester_device_id"] = it->requesterDeviceId.toStdString();
            if (it->requesterLabel) {
                item["requester_label"] = it->requesterLabel->toStdString();
            }
            toSend.push_back(std::move(item));
        }
        if (it->requesterDeviceId == device && it->status == LanHandoverStatus::offered) {
            Json item = Json::object();
            item["client_uuid"] = it.key().toStdString();
            item["holder_device_id"] = it->holderDeviceId.toStdString();
            item["record"] = it->record.value_or(Json::object());
            toTake.push_back(std::move(item));
        }
    }
    Json answer = Json::object();
    answer["to_send"] = std::move(toSend);
    answer["to_take"] = std::move(toTake);
    return answer;
}

Json LanHandoverBoard::status(const QString& device, const QStringList& clientUuids) {
    _expire();
    Json handovers = Json::object();
    for (const QString& uuid : clientUuids) {
        const auto it = _handovers.find(uuid);
        if (it == _handovers.end() || (it->holderDeviceId != device && it->requesterDeviceId != device)) {
            continue;
        }
        Json item = Json::object();
        item["status"] = statusWire(it->status);
        if (it->reason) {
            item["reason"] = it->reason->toStdString();
        }
        handovers[uuid.toStdString()] = std::move(item);
        // Removed once read by the side that has not yet seen the outcome: the holder of an
        // accepted entry, the requester of a refused one. Every other read leaves the entry until
        // it expires.
        const bool collected = (it->status == LanHandoverStatus::accepted && it->holderDeviceId == device) ||
                               (it->status == LanHandoverStatus::refused && it->requesterDeviceId == device);
        if (collected) {
            _dropRecord(*it);
            _handovers.erase(it);
        }
    }
    Json answer = Json::object();
    answer["handovers"] = std::move(handovers);
    return answer;
}

} // namespace vostrel

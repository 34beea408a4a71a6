#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace vostrel {

class Clock;

enum class LanHandoverStatus { requested, offered, accepted, refused };

// Moving an open order from the station that holds it to one that wants it: request, then offer
// or refusal, then accept; each side learns the final state once through status.
class LanHandoverBoard {
public:
    static constexpr int kLifetimeSeconds = 600;
    // Open handovers at once, and the order records they hold, so that a station cannot make the
    // captain keep more than a venue ever hands over.
    static constexpr int kMaxHandovers = 500;
    static constexpr qsizetype kMaxRecordBytes = 16 * 1024 * 1024;

    explicit LanHandoverBoard(std::shared_ptr<Clock> clock);

    bool request(const QString& clientUuid, const QString& holderDeviceId, const QString& device,
                 const std::optional<QString>& label);
    bool offer(const QString& clientUuid, const QString& device, const nlohmann::ordered_json& record);
    bool refuse(const QString& clientUuid, const QString& device, const std::optional<QString>& reason);
    bool accept(const QString& clientUuid, const QString& device);
    nlohmann::ordered_json list(const QString& device);
    nlohmann::ordered_json status(const QString& device, const QStringList& clientUuids);

private:
    struct Handover {
        QString holderDeviceId;
        QString requesterDeviceId;
        std::optional<QString> requesterLabel;
        QDateTime createdAt;
        LanHandoverStatus status = LanHandoverStatus::requested;
        std::optional<nlohmann::ordered_json> record;
        qsizetype recordBytes = 0;
        std::optional<QString> reason;
    };

    void _expire();
    void _dropRecord(Handover& handover);

    std::shared_ptr<Clock> _clock;
    QMap<QString, Handover> _handovers;
    qsizetype _recordBytes = 0;
};

} // namespace vostrel

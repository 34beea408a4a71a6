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

// Offline sync requests that crew stations leave with the captain: the captain's own page takes
// them to the backend and reports each answer, which the station that left the batch collects.
class LanRelayOutbox {
public:
    static constexpr int kCapacity = 500;
    static constexpr int kReofferSeconds = 120;
    // One station, or a dead one, must not fill the relay for all the others nor hold the
    // captain's memory: a share of the capacity per station, a byte budget for all batches, and an
    // end for batches nobody collects.
    static constexpr int kShareOfStation = 100;
    static constexpr qsizetype kMaxBytes = 32 * 1024 * 1024;
    static constexpr int kExpirySeconds = 12 * 60 * 60;

    explicit LanRelayOutbox(std::shared_ptr<Clock> clock);

    bool put(const QString& batchId, const nlohmann::ordered_json& body, const QString& device,
             const QString& path);
    nlohmann::ordered_json take(int limit);
    void report(const QString& batchId, const nlohmann::ordered_json& response);
    nlohmann::ordered_json results(const QStringList& batchIds, const QString& device);
    int waiting();

private:
    struct Batch {
        QString originDeviceId;
        QString path;
        nlohmann::ordered_json body;
        quint64 sequence = 0;
        QDateTime storedAt;
        std::optional<QDateTime> takenAt;
        std::optional<nlohmann::ordered_json> response;
        qsizetype bytes = 0;
    };

    void _expire();
    void _erase(QMap<QString, Batch>::iterator it);

    std::shared_ptr<Clock> _clock;
    QMap<QString, Batch> _batches;
    quint64 _nextSequence = 0;
    qsizetype _bytes = 0;
};

} // namespace vostrel

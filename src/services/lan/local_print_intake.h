#pragma once

#include "models/print_job.h"
#include "shared/agent_exception.h"

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// A member of a local job that is present but of the wrong JSON type (a number where a text
// belongs, say): the sender has a bug, which a plain "missing fields" answer would hide.
class LocalJobFieldException : public AgentException {
public:
    explicit LocalJobFieldException(QString field);

    const QString& field() const noexcept { return _field; }

private:
    QString _field;
};

// Reads the job that the point-of-sale app pushes without the backend.
class LocalPrintIntake {
public:
    // None when the key, the area or the payload object is missing. Throws LocalJobFieldException
    // for a text member that is not text (null counts as absent) or an order_id that is no number.
    static std::optional<PrintJob> parse(const nlohmann::ordered_json& body);

    // For the log line of a refused job: its key, area and label, and what was missing.
    static QString describeRejected(const nlohmann::ordered_json& body);
};

} // namespace vostrel

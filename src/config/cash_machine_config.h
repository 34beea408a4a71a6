#pragma once

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// The cash recycler's service. The password never enters the JSON form: it lives in the secure
// store and is joined to the record when it is loaded.
class CashMachineConfig {
public:
    struct Fields {
        QString host;
        int port = 443;
        QString username;
        QString password;
        QString deviceName;
        std::optional<int> smallestDispensableFaceValue;
        // The SHA-256 fingerprint of the machine's certificate as staff confirmed it; empty until
        // they do, and then no connection to the machine is trusted.
        QString certificateSha256;

        bool operator==(const Fields&) const = default;
    };

    explicit CashMachineConfig(Fields fields);

    // Throws ConfigDecodeException when json is not an object; every member has a default.
    static CashMachineConfig fromJson(const nlohmann::ordered_json& json, QString password = {});
    nlohmann::ordered_json toJson() const;

    const QString& host() const { return _fields.host; }
    int port() const { return _fields.port; }
    const QString& username() const { return _fields.username; }
    const QString& password() const { return _fields.password; }
    const QString& deviceName() const { return _fields.deviceName; }
    const std::optional<int>& smallestDispensableFaceValue() const {
        return _fields.smallestDispensableFaceValue;
    }

    const QString& certificateSha256() const { return _fields.certificateSha256; }

    bool isUsable() const;
    bool hasPassword() const;

    bool operator==(const CashMachineConfig&) const = default;

private:
    Fields _fields;
};

} // namespace vostrel

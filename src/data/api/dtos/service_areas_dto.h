#pragma once

#include "config/agent_config.h"
#include "data/api/dtos/venue_printers_dto.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

struct ServiceAreaDto {
    QString id;
    QString name;
    std::optional<QString> type; // the area kind's wire string
    PrintDeliveryMode deliveryMode = PrintDeliveryMode::unknown;

    // Throws MalformedDataError when "uuid" is present but not text.
    static ServiceAreaDto fromJson(const nlohmann::ordered_json& json);

    bool operator==(const ServiceAreaDto&) const = default;
};

struct ServiceAreasResponseDto {
    QList<ServiceAreaDto> serviceAreas;
    std::optional<int> posPinLength;
    bool cashierPrintStationsEnabled = false;

    static ServiceAreasResponseDto fromJson(const nlohmann::ordered_json& json);
};

// "The venue's PIN length" of a venue settings object: "pos_pin_length" truncated, or none.
std::optional<int> venuePinLengthOf(const nlohmann::ordered_json& venue);

// What this agent serves, sent so the backend routes the areas' jobs here.
struct RegisterAreasRequestDto {
    QStringList serviceAreaIds;
    QMap<QString, PrintRoles> areaRoles;
    QMap<QString, QList<AreaPrinter>> areaPrinters;
    std::optional<int> appPatch;

    // The paired agent's areas, roles and printers; the running patch is the caller's to add.
    static RegisterAreasRequestDto fromConfig(const AgentConfig& config, const QStringList& serviceAreaIds);
    nlohmann::ordered_json toJson() const;
};

// One area printer as registered (the record of AgentConfig, in its wire form).
nlohmann::ordered_json areaPrinterJson(const AreaPrinter& printer);

// The answer keeps the registered areas and the ids of areas this agent should drop: those the
// backend names stale, or, from older backends, the skipped ones whose reason is "removed".
struct RegisterAreasResponseDto {
    QList<ServiceAreaDto> registered;
    QStringList staleServiceAreaIds;

    // Throws MalformedDataError when the answer is no object.
    static RegisterAreasResponseDto fromJson(const nlohmann::ordered_json& json);
};

} // namespace vostrel

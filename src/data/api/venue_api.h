#pragma once

#include "data/api/api_client.h"
#include "data/api/dtos/override_choice.h"
#include "data/api/dtos/service_areas_dto.h"
#include "data/api/dtos/venue_printers_dto.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// The venue as this paired agent sees it: its printers and their bindings, its service areas and
// the ones this agent registers for, and the print routing with this device's overrides. 401 and
// 403 are AuthRevokedException throughout.
class VenueApi {
public:
    explicit VenueApi(ApiClient& api)
        : _api(api) {}

    QCoro::Task<VenuePrintersResponseDto> getVenuePrinters();
    QCoro::Task<QList<VenuePrinterBindingDto>> putVenuePrinters(QList<VenuePrinterBindingDto> bindings);
    QCoro::Task<RegisterAreasResponseDto> registerAreas(RegisterAreasRequestDto request);
    QCoro::Task<ServiceAreasResponseDto> getServiceAreasResponse();
    QCoro::Task<std::optional<int>> getVenuePinLength();
    // The routing configuration object (the answer's "data" when there is one). Throws
    // UnsupportedByServerException on a backend without central routing.
    QCoro::Task<nlohmann::ordered_json> getPrintConfig();
    QCoro::Task<nlohmann::ordered_json> savePrintOverrides(QString pin, QList<OverrideChoice> overrides);

private:
    ApiClient& _api;
};

} // namespace vostrel

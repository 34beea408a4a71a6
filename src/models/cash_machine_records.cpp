/*
 * Derives values from the machine's records: totals and piece counts of denomination lines, the
 * JSON of status answers, which devices need verification and how narrow a verify collect can be,
 * and the fill level of each cash unit. Amounts stay in machine units throughout, and nothing here
 * converts them to rupiah.
 */
#include "models/cash_machine_records.h"

namespace vostrel {

namespace {

// A missing number becomes JSON null rather than a dropped key, so each device object always
// carries all three keys.
nlohmann::ordered_json optionalNumber(const std::optional<int>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace

qint64 totalMachineUnits(const QList<CashMachineDenomination>& lines) {
    qint64 total = 0;
    for (const CashMachineDenomination& line : lines) {
        // Face value is already in machine units, so a 1000-rupiah note (100000 units) with 3
        // pieces adds 300000.
        total += line.faceValue * line.pieces;
    }
    return total;
}

nlohmann::ordered_json CashMachineDeviceStatus::toJson() const {
    return {{"device_id", optionalNumber(deviceId)},
            {"value", optionalNumber(value)},
            {"state", optionalNumber(state)}};
}

QList<CashMachineVerifyFlag> CashMachineVerificationNeeds::all() const {
    // Concatenates denominations, then collection container, then mix stacker, keeping duplicates.
    return denominations + collectionContainer + mixStacker;
}

bool CashMachineVerificationNeeds::isAnyRequired() const {
    const QList<CashMachineVerifyFlag> flags = all();
    return std::any_of(flags.cbegin(), flags.cend(),
                       [](const CashMachineVerifyFlag& flag) { return flag.required; });
}

QSet<int> CashMachineVerificationNeeds::devicesRequiringVerification() const {
    QSet<int> devices;
    for (const CashMachineVerifyFlag& flag : all()) {
        // A required flag with no device id still makes isAnyRequired true but adds no device
        // here.
        if (flag.required && flag.deviceId) {
            devices.insert(*flag.deviceId);
        }
    }
    return devices;
}

std::optional<CashMachineVerifyScope> CashMachineVerificationNeeds::narrowestScope() const {
    const QSet<int> devices = devicesRequiringVerification();
    if (devices.isEmpty()) {
        return std::nullopt;
    }
    // Device 1 alone verifies notes only and device 2 alone coins only; any other set, such as {1,
    // 2} or one holding an id like 3, falls to both devices.
    if (devices == QSet<int>{1}) {
        return CashMachineVerifyScope::notesOnly;
    }
    if (devices == QSet<int>{2}) {
        return CashMachineVerifyScope::coinsOnly;
    }
    return CashMachineVerifyScope::bothDevices;
}

nlohmann::ordered_json CashMachineStatus::toJson() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const CashMachineDeviceStatus& device : devices) {
        list.push_back(device.toJson());
    }
    return {{"code", optionalNumber(code)}, {"devices", std::move(list)}};
}

std::optional<CashUnitFill> CashMachineCashUnit::fill() const {
    if (!state) {
        return std::nullopt;
    }
    // Only the listed state codes map to a fill level; any other code, such as 5 or 23, gives
    // none.
    switch (*state) {
    case 0:
        return CashUnitFill::empty;
    case 1:
        return CashUnitFill::nearEmpty;
    case 2:
        return CashUnitFill::present;
    case 3:
        return CashUnitFill::nearFull;
    case 4:
        return CashUnitFill::full;
    case 20:
        return CashUnitFill::restricted;
    case 21:
        return CashUnitFill::missing;
    case 22:
        return CashUnitFill::notFitted;
    default:
        return std::nullopt;
    }
}

qint64 CashMachineCashUnit::valueMinorUnits() const {
    return totalMachineUnits(denominations);
}

qint64 CashMachineCashUnit::pieceCount() const {
    qint64 count = 0;
    for (const CashMachineDenomination& line : denominations) {
        count += line.pieces;
    }
    return count;
}

QList<CashMachineCashUnit> CashMachineInventory::unitsWorthShowing() const {
    QList<CashMachineCashUnit> shown;
    for (const CashMachineCashUnit& unit : units) {
        const std::optional<CashUnitFill> fill = unit.fill();
        // A unit with a known fill is shown unless it is missing or not fitted, even when it is
        // empty; a unit with no state or an unlisted one is shown only when it reports
        // denominations.
        if (fill ? (*fill != CashUnitFill::missing && *fill != CashUnitFill::notFitted)
                 : !unit.denominations.isEmpty()) {
            shown.append(unit);
        }
    }
    return shown;
}

} // namespace vostrel

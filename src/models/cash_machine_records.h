#pragma once

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// The machine counts in hundredths of the currency unit ("machine units"); the page, the backend
// and the staff count in whole rupiah. A machine amount has a whole-rupiah form only when the
// division is exact.
namespace cash_machine_money {
inline constexpr qint64 kUnitsPerRupiah = 100;
inline qint64 toMachineUnits(qint64 rupiah) {
    return rupiah * kUnitsPerRupiah;
}
inline std::optional<qint64> wholeRupiah(qint64 machineUnits) {
    if (machineUnits % kUnitsPerRupiah != 0) {
        return std::nullopt;
    }
    return machineUnits / kUnitsPerRupiah;
}
} // namespace cash_machine_money

// One denomination line as the machine reports it; face value in machine units.
struct CashMachineDenomination {
    QString currencyCode;
    qint64 faceValue = 0;
    int revision = 0;
    // 1 the notes unit, 2 the coin unit.
    std::optional<int> deviceId;
    std::optional<int> status;
    qint64 pieces = 0;

    bool operator==(const CashMachineDenomination&) const = default;
};

// Sum of face value × pieces, in machine units.
qint64 totalMachineUnits(const QList<CashMachineDenomination>& lines);

struct CashMachineDeviceStatus {
    std::optional<int> deviceId;
    std::optional<int> value;
    std::optional<int> state;

    nlohmann::ordered_json toJson() const;
};

// The device codes sent as the RequireVerification type of a verification collect.
enum class CashMachineVerifyScope { bothDevices = 1, notesOnly = 2, coinsOnly = 3 };

struct CashMachineVerifyFlag {
    std::optional<int> deviceId;
    bool required = false;
    std::optional<QString> serialNumber;
};

struct CashMachineVerificationNeeds {
    QList<CashMachineVerifyFlag> denominations;
    QList<CashMachineVerifyFlag> collectionContainer;
    QList<CashMachineVerifyFlag> mixStacker;

    QList<CashMachineVerifyFlag> all() const;
    bool isAnyRequired() const;
    QSet<int> devicesRequiringVerification() const;
    std::optional<CashMachineVerifyScope> narrowestScope() const;
};

struct CashMachineStatus {
    // The machine's overall status: 3 waits for cash, 5, 7, 10 and 21 pay out change, 9 cancels.
    std::optional<int> code;
    QList<CashMachineDeviceStatus> devices;
    // Only when cash information was asked for.
    std::optional<QList<CashMachineDenomination>> cashIn;
    // Only when verification information was asked for and the machine sent it.
    std::optional<CashMachineVerificationNeeds> verification;

    // {"code", "devices"}.
    nlohmann::ordered_json toJson() const;
};

enum class CashUnitFill { empty, nearEmpty, present, nearFull, full, restricted, missing, notFitted };

// One cassette or stacker.
struct CashMachineCashUnit {
    std::optional<int> unitNumber;
    std::optional<int> deviceId;
    std::optional<int> state;
    std::optional<qint64> capacity;
    QList<CashMachineDenomination> denominations;

    // None for a state code the machine does not document.
    std::optional<CashUnitFill> fill() const;
    qint64 valueMinorUnits() const;
    qint64 pieceCount() const;
};

struct CashMachineInventory {
    // Everything the machine holds, the collection cassette included.
    QList<CashMachineDenomination> holding;
    // What it can pay out as change.
    QList<CashMachineDenomination> dispensable;
    QList<CashMachineCashUnit> units;
    QString invalidCassette;

    QList<CashMachineCashUnit> unitsWorthShowing() const;
};

struct ChangeResult {
    // Whole rupiah, as asked.
    qint64 requestedAmount = 0;
    // The machine's RoundedAmount, in machine units as it reported it.
    std::optional<qint64> roundedAmount;
    // Machine units; 0 when none.
    qint64 manualDeposit = 0;
    QList<CashMachineDenomination> cashIn;
    QList<CashMachineDenomination> cashOut;

    qint64 cashInMinorUnits() const { return totalMachineUnits(cashIn); }
    qint64 cashOutMinorUnits() const { return totalMachineUnits(cashOut); }
};

struct CollectResult {
    QList<CashMachineDenomination> collected;
    bool verification = false;
};

// The unit a cash-office unlock opens, by its device code.
enum class CashMachineUnit { notes = 1, coins = 2 };

} // namespace vostrel

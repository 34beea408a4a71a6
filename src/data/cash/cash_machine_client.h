#pragma once

#include "config/cash_machine_config.h"
#include "models/cash_machine_records.h"

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace vostrel {

struct CashMachineClientOptions {
    std::chrono::milliseconds normalTimeout{10000};
    // For operations that wait for people to insert or take cash.
    std::chrono::milliseconds longTimeout{300000};
    qint64 maxAnswerBytes = 4 * 1024 * 1024;
};

// The agent's only speaker of the recycler's SOAP service, for one configured machine and one
// task (a payment, a screen's operation). It keeps no session: callers open one, pass its id and
// close it. Amounts it takes are whole rupiah; everything it reads is in machine units.
// Failures: CashMachineConnectionException (no answer), CashMachineException (a refusal or an
// HTTP error), CashMachineChangeRefusedException (a refused change, with what moved).
class CashMachineClient {
public:
    using Options = CashMachineClientOptions;

    explicit CashMachineClient(CashMachineConfig config, Options options = {});

    const CashMachineConfig& config() const { return _config; }

    QCoro::Task<QString> open();
    QCoro::Task<> close(QString session);
    QCoro::Task<CashMachineStatus> getStatus(QString session, bool withCashInfo = false,
                                             bool withVerificationInfo = false);
    QCoro::Task<ChangeResult> change(QString session, qint64 amount);
    QCoro::Task<> changeCancel(QString session);
    QCoro::Task<> updateManualDepositTotal(QString session, qint64 amount);
    // The machine's last response document, decoded; none when it has none.
    QCoro::Task<std::optional<QString>> lastResponse(QString session);
    QCoro::Task<> registerEvent(QString session, QString url);
    // Throws std::invalid_argument for a host that is a URL.
    QCoro::Task<> registerEventOverTcp(QString session, QString host, int port);
    QCoro::Task<QList<CashMachineDenomination>> dispensableDenominations(QString session);
    QCoro::Task<CashMachineInventory> inventory(QString session);
    QCoro::Task<> startReplenishFromEntrance(QString session);
    QCoro::Task<QList<CashMachineDenomination>> endReplenishFromEntrance(QString session);
    QCoro::Task<QList<CashMachineDenomination>> cancelReplenishFromEntrance(QString session);
    QCoro::Task<CollectResult> verifyCollect(QString session, CashMachineVerifyScope scope);
    QCoro::Task<CollectResult> collect(QString session, QList<CashMachineDenomination> lines);
    QCoro::Task<> collectAbort(QString session);
    QCoro::Task<> unlockUnit(QString session, CashMachineUnit unit);
    // Nothing is sent after this.
    void dispose();

private:
    struct Call {
        QString action;
        QString requestElement;
        QString responseElement;
        std::optional<QString> session;
        QString content;
        bool longWait = false;
    };
    // Sends one request, once; answers the body of a 200.
    QCoro::Task<QByteArray> _post(Call call);
    // Sends, then checks the response element's result.
    QCoro::Task<QByteArray> _postChecked(Call call);

    CashMachineConfig _config;
    Options _options;
    qint64 _sequence = 0;
    bool _disposed = false;
};

} // namespace vostrel

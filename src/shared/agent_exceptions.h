// The program's own failures, by kind. Callers decide by catching the kind; operators see only the
// message, through friendlyErrorMessage.
#pragma once

#include "shared/agent_exception.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vostrel {

// The backend refused the agent's credentials (401 or 403 on an authenticated call).
class AuthRevokedException : public AgentException {
public:
    AuthRevokedException();
};

// An unexpected HTTP status or an answer that could not be used; the status when one was seen.
class NetworkException : public AgentException {
public:
    explicit NetworkException(QString message, std::optional<int> statusCode = std::nullopt);

    std::optional<int> statusCode() const noexcept { return _statusCode; }

private:
    std::optional<int> _statusCode;
};

// The backend does not offer an optional endpoint (404 or 405).
class UnsupportedByServerException : public AgentException {
public:
    using AgentException::AgentException;
};

// The backend refused a staff PIN (422).
class PinRejectedException : public AgentException {
public:
    explicit PinRejectedException(QString message = QStringLiteral("PIN was not accepted"),
                                  std::optional<int> statusCode = std::nullopt);

    std::optional<int> statusCode() const noexcept { return _statusCode; }

private:
    std::optional<int> _statusCode;
};

// The backend refused an event for good: sending it again cannot help.
class EventRejectedException : public AgentException {
public:
    using AgentException::AgentException;
};

// The claim of a job passed to someone else before its print started.
class LeaseLostException : public AgentException {
public:
    using AgentException::AgentException;
};

class PairingException : public AgentException {
public:
    using AgentException::AgentException;
};

// A printer could not be reached or refused the data.
class PrinterException : public AgentException {
public:
    using AgentException::AgentException;
};

// A send passed its deadline after the printer took the connection: the paper may or may not be
// out. The send itself goes on; whoever decides may wait a little longer for it.
class PrintOutcomeUncertainException : public PrinterException {
public:
    // Shared because exceptions are copied while they travel; the task can be awaited only once.
    using PendingSend = std::shared_ptr<QCoro::Task<>>;

    explicit PrintOutcomeUncertainException(QString message, PendingSend pendingSend = {});

    const PendingSend& pendingSend() const noexcept { return _pendingSend; }

private:
    PendingSend _pendingSend;
};

// The cash recycler refused an operation, or answered with an HTTP error. The result code is the
// machine's own, none when it gave none.
class CashMachineException : public AgentException {
public:
    explicit CashMachineException(QString message, std::optional<int> resultCode = std::nullopt)
        : AgentException(std::move(message))
        , _resultCode(resultCode) {}

    std::optional<int> resultCode() const noexcept { return _resultCode; }

private:
    std::optional<int> _resultCode;
};

// The cash recycler never answered: unreachable, timed out, or the answer was cut or unreadable.
class CashMachineConnectionException : public AgentException {
public:
    using AgentException::AgentException;
};

// The machine refused a change transaction; the totals it reported as taken in and paid out (in
// machine units) tell what cash already moved, each none when the answer had no such block.
class CashMachineChangeRefusedException : public CashMachineException {
public:
    CashMachineChangeRefusedException(QString message, std::optional<int> resultCode,
                                      std::optional<qint64> cashInMinorUnits,
                                      std::optional<qint64> cashOutMinorUnits)
        : CashMachineException(std::move(message), resultCode)
        , _cashIn(cashInMinorUnits)
        , _cashOut(cashOutMinorUnits) {}

    std::optional<qint64> cashInMinorUnits() const noexcept { return _cashIn; }
    std::optional<qint64> cashOutMinorUnits() const noexcept { return _cashOut; }

private:
    std::optional<qint64> _cashIn;
    std::optional<qint64> _cashOut;
};

class AppUpdateException : public AgentException {
public:
    using AgentException::AgentException;
};

} // namespace vostrel

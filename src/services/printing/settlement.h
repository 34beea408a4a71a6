#pragma once

#include <QtCore/QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace vostrel {

// The end of something that others wait for without owning it: a send's turn on its printer, a
// fence passed, a send that ran past its caller's deadline. Settles once; later settles are ignored.
class Settlement : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    bool isSettled() const { return _settled; }
    std::exception_ptr error() const { return _error; }

    void settle(std::exception_ptr error = nullptr);

Q_SIGNALS:
    void settled();

private:
    bool _settled = false;
    std::exception_ptr _error;
};

// True once the settlement has settled; false when bound passed first (no bound: waits for ever).
QCoro::Task<bool> waitSettled(std::shared_ptr<Settlement> settlement,
                              std::optional<std::chrono::milliseconds> bound = std::nullopt);

// Waits for the end and rethrows its error: what a caller holds on to after giving up waiting.
QCoro::Task<> awaitSettlement(std::shared_ptr<Settlement> settlement);

} // namespace vostrel

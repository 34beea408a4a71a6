#include "services/printing/printer_send_queue.h"

namespace vostrel {

PrinterSendQueue::PrinterSendQueue()
    : _tails(std::make_shared<Tails>()) {
}

void PrinterSendQueue::_leave(Tails& tails, const QString& deviceKey,
                              const std::shared_ptr<Settlement>& mine) {
    const auto tail = tails.constFind(deviceKey);
    if (tail != tails.cend() && tail.value() == mine) {
        tails.erase(tail);
    }
    mine->settle();
}

} // namespace vostrel

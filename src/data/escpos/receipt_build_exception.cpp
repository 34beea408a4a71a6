#include "data/escpos/receipt_build_exception.h"

namespace vostrel {

ReceiptBuildException::ReceiptBuildException(QString message)
    : AgentException(std::move(message)) {
}

} // namespace vostrel

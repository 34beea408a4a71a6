#pragma once

#include <memory>

namespace vostrel {

// Bluetooth print operations waiting or running. The link watchdog reads it to keep its pings out
// of the way of prints.
class BluetoothPrintWaiters {
public:
    int count() const { return _count; }
    bool any() const { return _count > 0; }

    void enter() { ++_count; }
    void leave() {
        if (_count > 0) {
            --_count;
        }
    }

private:
    int _count = 0;
};

// Counts one operation for as long as it lives.
class BluetoothPrintWaiterScope {
public:
    explicit BluetoothPrintWaiterScope(std::shared_ptr<BluetoothPrintWaiters> waiters)
        : _waiters(std::move(waiters)) {
        _waiters->enter();
    }
    ~BluetoothPrintWaiterScope() { _waiters->leave(); }

    BluetoothPrintWaiterScope(const BluetoothPrintWaiterScope&) = delete;
    BluetoothPrintWaiterScope& operator=(const BluetoothPrintWaiterScope&) = delete;

private:
    std::shared_ptr<BluetoothPrintWaiters> _waiters;
};

} // namespace vostrel

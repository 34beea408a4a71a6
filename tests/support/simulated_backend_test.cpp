#include "support/simulated_backend_test.h"

#include "support/simulated_backend_client.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

namespace vostrel::test {

std::unique_ptr<ApiClient> SimulatedBackendTest::client(std::chrono::milliseconds timeout) const {
    return clientFor(*_backend, timeout);
}

void SimulatedBackendTest::initTestCase() {
    initTestEnvironment();
}

void SimulatedBackendTest::init() {
    _backend = std::make_unique<fakes::SimulatedVenueBackend>();
    QVERIFY(_backend->start());
}

void SimulatedBackendTest::cleanup() {
    _backend.reset();
}

} // namespace vostrel::test

#pragma once

#include "data/api/api_client.h"
#include "simulated_venue_backend.h"

#include <QtCore/QObject>

#include <chrono>
#include <memory>

namespace vostrel::test {

// The base of a test class whose every test function runs against a simulated venue backend of
// its own, started before the function and dropped after it.
class SimulatedBackendTest : public QObject {
    Q_OBJECT

protected:
    // A paired client for the backend's test agent.
    std::unique_ptr<ApiClient> client(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    std::unique_ptr<fakes::SimulatedVenueBackend> _backend;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
};

} // namespace vostrel::test

#pragma once

#include "runtime/runtime_feature.h"

namespace vostrel {

class AgentRuntime;

// Reports to the backend the prints made while it could not be reached: after every quiet turn of
// the loop, and once more before the program exits.
class OfflinePrintsFeature : public RuntimeFeature {
public:
    explicit OfflinePrintsFeature(AgentRuntime& runtime);

    void sync() override {}
    void stop() override {}

    // Single, and only while paired.
    QCoro::Task<> flush();
    // Before the outbox closes: lets a flush in flight end (its records would otherwise stay and go
    // again after the restart), then flushes once more.
    QCoro::Task<> flushForExit();

private:
    AgentRuntime& _runtime;
};

} // namespace vostrel

// What a backend call ended in, as text that a table of cases can compare, and a one-off answer
// scripted on the simulated backend.
#pragma once

#include "shared/agent_exceptions.h"
#include "shared/transport_errors.h"
#include "simulated_venue_backend.h"
#include "support/test_env.h"

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <exception>

namespace vostrel::test {

// Answers the next request to path (a trailing "*" matches a prefix) with status and body.
inline void scriptAnswer(fakes::SimulatedVenueBackend& backend, const QByteArray& path, int status,
                         const QByteArray& body) {
    fakes::SimFault fault;
    fault.path = path;
    fault.status = status;
    fault.body = body;
    fault.times = 1;
    backend.addFault(fault);
}

// The kind of a call's error ("auth", "network:" and its message, "timeout", ...), "none" for none.
inline QString kindOf(const std::exception_ptr& error) {
    if (!error) {
        return QStringLiteral("none");
    }
    try {
        std::rethrow_exception(error);
    } catch (const AuthRevokedException&) {
        return QStringLiteral("auth");
    } catch (const NetworkException& e) {
        return QStringLiteral("network:") + e.message();
    } catch (const TimeoutError&) {
        return QStringLiteral("timeout");
    } catch (const ConnectionError&) {
        return QStringLiteral("connection");
    } catch (const TlsError&) {
        return QStringLiteral("tls");
    } catch (const HttpClientError&) {
        return QStringLiteral("http");
    } catch (const MalformedDataError&) {
        return QStringLiteral("malformed");
    } catch (const nlohmann::json::exception&) {
        return QStringLiteral("malformed");
    } catch (...) {
        return QStringLiteral("other");
    }
}

} // namespace vostrel::test

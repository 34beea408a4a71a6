#include "services/diagnostics/remote_event_reporter.h"

#include "services/printing/settlement.h"
#include "shared/agent_exceptions.h"
#include "shared/detach.h"
#include "shared/log_redaction.h"
#include "shared/logger.h"

#include <algorithm>

namespace vostrel {

namespace {

void redactTexts(nlohmann::ordered_json& value) {
    if (value.is_string()) {
        value = redactLogLine(QString::fromStdString(value.get<std::string>())).toStdString();
    } else if (value.is_structured()) {
        for (auto& member : value) {
            redactTexts(member);
        }
    }
}

} // namespace

RemoteEventReporter::RemoteEventReporter(Send send, std::shared_ptr<Clock> clock)
    : _send(std::move(send))
    , _clock(std::move(clock)) {
}

void RemoteEventReporter::report(AgentEventType type, const QString& message, nlohmann::ordered_json meta) {
    redactTexts(meta);
    AgentEventDto event;
    event.type = type;
    event.occurredAt = _clock->now();
    if (!message.isEmpty()) {
        event.message = redactLogLine(message);
    }
    event.meta = std::move(meta);
    _queue.push_back({_nextId++, std::move(event)});
    while (int(_queue.size()) > kQueueLimit) {
        _queue.pop_front();
    }
    detach(flush());
}

void RemoteEventReporter::_remove(quint64 id) {
    const auto found =
        std::find_if(_queue.begin(), _queue.end(), [id](const Queued& queued) { return queued.id == id; });
    if (found != _queue.end()) {
        _queue.erase(found);
    }
}

QCoro::Task<> RemoteEventReporter::flush() {
    if (_flushing || _queue.empty()) {
        co_return;
    }
    const LifeToken::Watch alive = _life.watch();
    _flushing = true;
    const std::shared_ptr<Settlement> end = std::make_shared<Settlement>();
    _flushEnd = end;
    while (!_queue.empty()) {
        // The queue may change while the event is on its way: it is found again by its id.
        const Queued next = _queue.front();
        std::exception_ptr failure;
        bool rejected = false;
        QString rejection;
        try {
            auto sending = _send(next.event.toJson());
            co_await sending;
        } catch (const EventRejectedException& error) {
            rejected = true;
            rejection = error.message();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!alive) {
            end->settle();
            co_return;
        }
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                logWarning(QStringLiteral("Event report deferred (kept ") + QString::number(_queue.size()) +
                               QStringLiteral(" buffered)"),
                           error);
            }
            break;
        }
        if (rejected) {
            logWarning(QStringLiteral("Event ") + wireString(next.event.type) +
                       QStringLiteral(" dropped: the server refused it (") + rejection + u')');
        }
        _remove(next.id);
    }
    _flushing = false;
    end->settle();
}

} // namespace vostrel

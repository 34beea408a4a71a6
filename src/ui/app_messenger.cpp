#include "ui/app_messenger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

namespace vostrel {

namespace {

QPointer<AppMessenger> s_instance;

} // namespace

AppMessenger::AppMessenger(QObject* parent)
    : QObject(parent) {
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &AppMessenger::dismiss);
}

AppMessenger* AppMessenger::instance() {
    if (s_instance == nullptr) {
        s_instance = new AppMessenger(QCoreApplication::instance());
    }
    return s_instance.data();
}

AppMessenger* AppMessenger::create(QQmlEngine*, QJSEngine*) {
    AppMessenger* messenger = instance();
    QJSEngine::setObjectOwnership(messenger, QJSEngine::CppOwnership);
    return messenger;
}

std::chrono::milliseconds AppMessenger::displayTime() const {
    return _timer.isActive() ? _timer.intervalAsDuration() : std::chrono::milliseconds(0);
}

void AppMessenger::showNotice(const QString& message, bool isError) {
    show(message, {}, isError, false, isError ? kErrorNoticeTime : kNoticeTime);
}

void AppMessenger::showNotice(const QString& message, Action action, bool isError) {
    show(message, std::move(action), isError, false, std::chrono::milliseconds(0));
}

void AppMessenger::showFloating(const QString& message, std::chrono::milliseconds duration) {
    show(message, {}, false, true, duration);
}

void AppMessenger::show(const QString& message, Action action, bool isError, bool floating,
                        std::chrono::milliseconds duration) {
    _timer.stop();
    _visible = true;
    _message = message;
    _action = std::move(action);
    _isError = isError;
    _floating = floating;
    ++_serial;
    if (duration.count() > 0) {
        _timer.start(duration);
    }
    Q_EMIT changed();
}

void AppMessenger::dismiss() {
    _timer.stop();
    if (!_visible) {
        return;
    }
    _visible = false;
    _action = {};
    Q_EMIT changed();
}

void AppMessenger::triggerAction() {
    const std::function<void()> run = _action.run;
    dismiss();
    if (run) {
        run();
    }
}

} // namespace vostrel

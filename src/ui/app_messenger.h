#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtQml/QQmlEngine>

#include <chrono>
#include <functional>

namespace vostrel {

// The one transient notice of the window. A new notice replaces whatever is on screen, so staff
// never read a stale message under a fresh one.
class AppMessenger : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool visible READ isVisible NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(bool isError READ isError NOTIFY changed)
    Q_PROPERTY(bool floating READ isFloating NOTIFY changed)
    // Raised for every notice shown, so a view can tell a repeated message from the same one.
    Q_PROPERTY(int serial READ serial NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kNoticeTime{3000};
    static constexpr std::chrono::milliseconds kErrorNoticeTime{8000};

    struct Action {
        QString label;
        std::function<void()> run;
    };

    // No default constructor: Qt 6.4 would build its own singleton from it instead of asking create().
    explicit AppMessenger(QObject* parent);

    // The process's messenger, made on first use and owned by the application object.
    static AppMessenger* instance();
    static AppMessenger* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    bool isVisible() const { return _visible; }
    QString message() const { return _message; }
    QString actionLabel() const { return _action.label; }
    bool isError() const { return _isError; }
    bool isFloating() const { return _floating; }
    int serial() const { return _serial; }
    // How long the notice on screen stays in all; zero when it stays until dismissed.
    std::chrono::milliseconds displayTime() const;

    // Stays 8 seconds when isError, else 3 seconds.
    Q_INVOKABLE void showNotice(const QString& message, bool isError = false);
    // Stays until dismissed or replaced.
    void showNotice(const QString& message, Action action, bool isError = false);
    // A short confirmation ("Code copied") floating over the screen for duration.
    void showFloating(const QString& message, std::chrono::milliseconds duration);

    Q_INVOKABLE void dismiss();
    // Runs the notice's action, then takes the notice away.
    Q_INVOKABLE void triggerAction();

Q_SIGNALS:
    void changed();

private:
    void show(const QString& message, Action action, bool isError, bool floating,
              std::chrono::milliseconds duration);

    QTimer _timer;
    bool _visible = false;
    QString _message;
    Action _action;
    bool _isError = false;
    bool _floating = false;
    int _serial = 0;
};

} // namespace vostrel

#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/QQmlEngine>

namespace vostrel {

// What the top-level screen shows: the product, the venue this PC is paired with, the screen the
// root chose, and why start-up stopped when it did. The application root fills it; QML only reads.
class ShellModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString startScreen READ startScreen NOTIFY changed)
    Q_PROPERTY(QString startupError READ startupError NOTIFY changed)
    Q_PROPERTY(bool starting READ starting NOTIFY changed)

public:
    // No default constructor: Qt 6.4 would build its own singleton from it instead of asking create().
    explicit ShellModel(QObject* parent);

    // The instance the application built; QML's singleton resolves to it and never owns it.
    static void setInstance(ShellModel* model);
    static ShellModel* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    QString windowTitle() const;
    QString versionText() const;
    QString statusText() const { return _statusText; }
    QString startScreen() const { return _startScreen; }
    QString startupError() const { return _startupError; }
    bool starting() const { return _starting; }

    void setStatus(const QString& statusText, const QString& startScreen);
    void setStartupError(const QString& message);

Q_SIGNALS:
    void changed();

private:
    QString _statusText;
    QString _startScreen;
    QString _startupError;
    bool _starting = true;
};

} // namespace vostrel

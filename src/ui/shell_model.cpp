#include "ui/shell_model.h"

#include "shared/app_identity.h"

#include <QtCore/QPointer>

namespace vostrel {

namespace {

QPointer<ShellModel> s_instance;

} // namespace

ShellModel::ShellModel(QObject* parent)
    : QObject(parent) {
}

void ShellModel::setInstance(ShellModel* model) {
    s_instance = model;
}

ShellModel* ShellModel::create(QQmlEngine*, QJSEngine*) {
    Q_ASSERT_X(s_instance, "ShellModel::create", "the application sets the shell model before loading QML");
    QJSEngine::setObjectOwnership(s_instance.data(), QJSEngine::CppOwnership);
    return s_instance.data();
}

QString ShellModel::windowTitle() const {
    return QString::fromLatin1(kProductName);
}

QString ShellModel::versionText() const {
    return QStringLiteral("Version %1+%2").arg(QString::fromLatin1(kVersionName)).arg(kBuildNumber);
}

void ShellModel::setStatus(const QString& statusText, const QString& startScreen) {
    _statusText = statusText;
    _startScreen = startScreen;
    _starting = false;
    Q_EMIT changed();
}

void ShellModel::setStartupError(const QString& message) {
    _startupError = message;
    _starting = false;
    Q_EMIT changed();
}

} // namespace vostrel

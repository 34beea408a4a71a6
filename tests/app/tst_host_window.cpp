#include "app/host_window.h"
#include "platform/platform_factory.h"
#include "support/test_env.h"
#include "ui/shell_model.h"

#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickControls2/QQuickStyle>
#include <QtTest/QtTest>

Q_IMPORT_QML_PLUGIN(Vostrel_UiPlugin)

using namespace vostrel;

namespace {

// The first visible item in the window whose "text" is the given one.
QQuickItem* visibleItemWithText(QQuickItem* root, const QString& text) {
    if (root == nullptr) {
        return nullptr;
    }
    if (root->isVisible() && root->property("text").toString() == text) {
        return root;
    }
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = visibleItemWithText(child, text)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

class TestHostWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        test::initTestEnvironment();
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    void opensTheBrandedWindowOnceItsFirstFrameIsDrawn() {
        ShellModel shell(nullptr);
        ShellModel::setInstance(&shell);
        QQmlApplicationEngine engine;
        QList<QQmlError> warnings;
        connect(&engine, &QQmlEngine::warnings, this,
                [&warnings](const QList<QQmlError>& errors) { warnings += errors; });

        HostWindow host(engine, createWindowChrome());
        QSignalSpy shown(&host, &HostWindow::firstFrameShown);
        QVERIFY(host.open());
        QQuickWindow* window = host.window();
        QVERIFY(window != nullptr);
        QCOMPARE(window->opacity(), 0.0);

        QVERIFY(shown.wait(15000));
        QCOMPARE(window->opacity(), 1.0);
        QVERIFY(window->isVisible());
        QCOMPARE(window->title(), QStringLiteral("Vostrel Agent"));
        QCOMPARE(window->size(), QSize(1280, 720));
        QCOMPARE(window->position(), QPoint(10, 10));

        QQuickItem* content = window->contentItem();
        QVERIFY(visibleItemWithText(content, QStringLiteral("Vostrel Agent")) != nullptr);
        QVERIFY(visibleItemWithText(content, QStringLiteral("Quit")) == nullptr);

        shell.setStatus(QStringLiteral("This PC is not paired with a venue yet."),
                        QStringLiteral("posEntry"));
        QTRY_VERIFY_WITH_TIMEOUT(
            visibleItemWithText(content, QStringLiteral("This PC is not paired with a venue yet.")) !=
                nullptr,
            5000);

        shell.setStartupError(QStringLiteral("Vostrel Agent could not start. The keyring is locked."));
        QTRY_VERIFY_WITH_TIMEOUT(visibleItemWithText(content, QStringLiteral("Quit")) != nullptr, 5000);

        for (const QQmlError& warning : std::as_const(warnings)) {
            qCritical("QML warning: %s", qPrintable(warning.toString()));
        }
        QVERIFY(warnings.isEmpty());
    }

    void reportsHideAndRestore() {
        ShellModel shell(nullptr);
        ShellModel::setInstance(&shell);
        QQmlApplicationEngine engine;
        HostWindow host(engine, createWindowChrome());
        QSignalSpy shown(&host, &HostWindow::firstFrameShown);
        QVERIFY(host.open());
        QVERIFY(shown.wait(15000));

        QSignalSpy lifecycle(&host, &HostWindow::lifecycleChanged);
        host.window()->hide();
        QTRY_COMPARE_WITH_TIMEOUT(lifecycle.count(), 1, 5000);
        QCOMPARE(lifecycle.at(0).at(0).value<WindowLifecycle>(), WindowLifecycle::hidden);
        host.window()->show();
        QTRY_COMPARE_WITH_TIMEOUT(lifecycle.count(), 2, 5000);
        QCOMPARE(lifecycle.at(1).at(0).value<WindowLifecycle>(), WindowLifecycle::resumed);
    }
};

QTEST_MAIN(TestHostWindow)
#include "tst_host_window.moc"

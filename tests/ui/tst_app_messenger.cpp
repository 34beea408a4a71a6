#include "ui/app_messenger.h"

#include <QtTest/QtTest>

using namespace vostrel;
using namespace std::chrono_literals;

class TestAppMessenger : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aNewNoticeReplacesTheOneOnScreen() {
        AppMessenger messenger(nullptr);
        bool firstRan = false;
        messenger.showNotice(QStringLiteral("Printer added"),
                             AppMessenger::Action{QStringLiteral("Undo"), [&] {
                                                      firstRan = true;
                                                  }});
        messenger.showNotice(QStringLiteral("Could not reach the printer"), true);

        QVERIFY(messenger.isVisible());
        QCOMPARE(messenger.message(), QStringLiteral("Could not reach the printer"));
        QCOMPARE(messenger.actionLabel(), QString());
        messenger.triggerAction();
        QVERIFY(!firstRan);
        QVERIFY(!messenger.isVisible());
    }

    void staysAsLongAsItsKindSays() {
        AppMessenger messenger(nullptr);
        messenger.showNotice(QStringLiteral("Saved"));
        QCOMPARE(messenger.displayTime(), 3000ms);
        messenger.showNotice(QStringLiteral("Saving failed"), true);
        QCOMPARE(messenger.displayTime(), 8000ms);
        messenger.showNotice(QStringLiteral("Printer removed"),
                             AppMessenger::Action{QStringLiteral("Undo"), [] {
                                                  }});
        QCOMPARE(messenger.displayTime(), 0ms);
        QVERIFY(messenger.isVisible());
    }

    void goesAwayOnItsOwn() {
        AppMessenger messenger(nullptr);
        messenger.showFloating(QStringLiteral("Code copied"), 50ms);
        QVERIFY(messenger.isVisible());
        QVERIFY(messenger.isFloating());
        QTRY_VERIFY_WITH_TIMEOUT(!messenger.isVisible(), 5000);
    }

    void theActionRunsOnceAndClosesTheNotice() {
        AppMessenger messenger(nullptr);
        int runs = 0;
        messenger.showNotice(QStringLiteral("Printer removed"),
                             AppMessenger::Action{QStringLiteral("Undo"), [&] {
                                                      ++runs;
                                                  }});
        messenger.triggerAction();
        messenger.triggerAction();
        QCOMPARE(runs, 1);
        QVERIFY(!messenger.isVisible());
    }
};

QTEST_GUILESS_MAIN(TestAppMessenger)
#include "tst_app_messenger.moc"

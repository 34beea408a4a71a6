// Marks keys "<prefix>-0", "<prefix>-1", ... in the idempotency store of the directory given,
// writing each key to stdout once its markPrinted has returned, until it is killed.
#include "data/store/idempotency_store.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>

#include <cstdio>
#include <optional>

using namespace vostrel;

namespace {

// A bound in case nobody kills this process.
constexpr int kMarkLimit = 100000;

QCoro::Task<> markUntilKilled(QString directory, QString prefix) {
    std::unique_ptr<IdempotencyStore> store = IdempotencyStore::open(directory);
    for (int i = 0; i < kMarkLimit; ++i) {
        const QString key = prefix + u'-' + QString::number(i);
        QCoro::Task<> marking = store->markPrinted(key, QStringLiteral("uuid-") + key);
        co_await marking;
        const QByteArray line = key.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
        std::fflush(stdout);
    }
}

// Ends the process when the marks are done or one failed.
QCoro::Task<> run(QString directory, QString prefix) {
    int status = 0;
    try {
        QCoro::Task<> marking = markUntilKilled(std::move(directory), std::move(prefix));
        co_await marking;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        status = 1;
    }
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: store_mark_child <directory> <key prefix>\n", stderr);
        return 2;
    }
    std::optional<QCoro::Task<>> running;
    QTimer::singleShot(0, [&] { running.emplace(run(arguments[1], arguments[2])); });
    return app.exec();
}

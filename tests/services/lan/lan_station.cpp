// One station of a venue as a process of its own, for the tests that run each station in its own
// network namespace: the LAN service (and, as captain, the local server on port 9189 on every
// interface), driven by JSON lines on standard input and answering one JSON line each.
//
// lan_station CONFIG_JSON [CLOCK_OFFSET_MS]
// A CONFIG_JSON with "impostor" (an HTTP answer) plays a host that only pretends to be the captain.
//   {"call": op, "body": {...}}            the page's call; answers its result
//   {"raw": op, "host": h, "body": text,   a hand-made request to h:9189, signed with secret
//    "device": d, "secret": s, "nonce": n,  unless "spoil" says otherwise ("body": change the
//    "spoil": ..., "time": t,               body after signing, "signature": a made-up one), at
//    "time_offset_ms": o}                   time t or now + o; answers {"status", "now", "time"}
#include "config/lan_sync_config.h"
#include "services/lan/lan_signing.h"
#include "services/lan/lan_sync_service.h"
#include "services/lan/local_ingest_server.h"
#include "shared/clock.h"
#include "shared/detach.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtCore/QStandardPaths>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcoroiodevice.h>

#include <cstdio>
#include <iostream>
#include <string>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

// The system clock set off by a fixed amount, for a station whose clock is wrong.
class OffsetClock : public Clock {
public:
    explicit OffsetClock(qint64 offsetMs)
        : _offsetMs(offsetMs) {}
    QDateTime now() const override { return QDateTime::currentDateTimeUtc().addMSecs(_offsetMs); }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
        auto sleeping = SystemClock::shared()->sleep(duration);
        co_await sleeping;
    }

private:
    qint64 _offsetMs;
};

void answer(const Json& json) {
    std::cout << json.dump() << std::endl;
}

QCoro::Task<> raw(Json command, std::shared_ptr<Clock> clock) {
    const QByteArray op = QByteArray::fromStdString(command["raw"].get<std::string>());
    QByteArray body = QByteArray::fromStdString(command["body"].get<std::string>());
    const QByteArray nonce = QByteArray::fromStdString(command["nonce"].get<std::string>());
    // A replay sends the time of the request it repeats.
    const QByteArray time = command.contains("time")
                                ? QByteArray::number(command["time"].get<qint64>())
                                : QByteArray::number(clock->now().toMSecsSinceEpoch() +
                                                     command.value("time_offset_ms", qint64(0)));
    const QString secret = QString::fromStdString(command["secret"].get<std::string>());
    const std::string spoil = command.value("spoil", std::string());
    QByteArray signature = lansigning::requestSignature(secret, op, time, nonce, body);
    if (spoil == "body") {
        body.replace("7", "8");
    } else if (spoil == "signature") {
        signature = QByteArray(64, 'a');
    }
    QTcpSocket socket;
    socket.connectToHost(QString::fromStdString(command["host"].get<std::string>()), 9189);
    auto connecting = qCoro(socket).waitForConnected(3000);
    if (!co_await connecting) {
        answer(Json{{"status", 0}});
        co_return;
    }
    socket.write("POST /lan/" + op +
                 " HTTP/1.1\r\nHost: captain\r\nContent-Type: application/json\r\nX-Lan-Device: " +
                 QByteArray::fromStdString(command["device"].get<std::string>()) + "\r\nX-Lan-Time: " + time +
                 "\r\nX-Lan-Nonce: " + nonce + "\r\nX-Lan-Signature: " + signature +
                 "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray received;
    while (socket.state() == QAbstractSocket::ConnectedState) {
        auto reading = qCoro(socket).readAll(std::chrono::milliseconds(3000));
        const QByteArray more = co_await reading;
        if (more.isEmpty() && socket.state() == QAbstractSocket::ConnectedState) {
            break;
        }
        received += more;
    }
    received += socket.readAll();
    answer(Json{{"status", received.mid(9, 3).toInt()},
                {"now", received.toLower().contains("\r\nx-lan-now:")},
                {"time", time.toLongLong()}});
}

QCoro::Task<> run(LanSyncService* service, std::shared_ptr<Clock> clock, std::string line) {
    const Json command = Json::parse(line, nullptr, false);
    if (command.contains("call")) {
        const std::optional<LanCallOp> op =
            lanCallOpFromWire(QByteArray::fromStdString(command["call"].get<std::string>()));
        auto calling = service->call(*op, command.value("body", Json::object()));
        answer(co_await calling);
    } else if (command.contains("raw")) {
        auto sending = raw(command, clock);
        co_await sending;
    } else {
        answer(Json{{"error", "unknown command"}});
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Its diagnostic log goes where the tests' files go, never to a real installation's.
    QStandardPaths::setTestModeEnabled(true);
    if (argc < 2) {
        return 2;
    }
    const qint64 offsetMs = argc > 2 ? QByteArray(argv[2]).toLongLong() : 0;
    std::shared_ptr<Clock> clock = std::make_shared<OffsetClock>(offsetMs);
    LanSyncService service(LanSyncService::Options{clock});
    service.configure(LanSyncConfig::fromJson(Json::parse(argv[1])));
    std::unique_ptr<LocalIngestServer> server;
    // A host on the LAN that is no captain: it answers every request on port 9189 with the same
    // bytes, once the request is in.
    QTcpServer impostor;
    const Json config = Json::parse(argv[1]);
    if (config.contains("impostor")) {
        const QByteArray canned = QByteArray::fromStdString(config["impostor"].get<std::string>());
        QObject::connect(&impostor, &QTcpServer::newConnection, [&impostor, canned] {
            while (QTcpSocket* socket = impostor.nextPendingConnection()) {
                auto received = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, received, canned] {
                    *received += socket->readAll();
                    const qsizetype end = received->indexOf("\r\n\r\n");
                    const qsizetype at = received->toLower().indexOf("content-length:");
                    if (end < 0 || at < 0) {
                        return;
                    }
                    const qsizetype length = received->mid(at + 15, received->indexOf("\r\n", at) - at - 15)
                                                 .trimmed()
                                                 .toLongLong();
                    if (received->size() - end - 4 >= length) {
                        socket->write(canned);
                        socket->disconnectFromHost();
                    }
                });
            }
        });
        answer(Json{{"ready", impostor.listen(QHostAddress::AnyIPv4, 9189)}});
    } else if (service.servesLan()) {
        LocalIngestServer::Options options;
        options.address = LocalIngestAddress::allInterfaces;
        options.lan = &service;
        server = std::make_unique<LocalIngestServer>(options);
        detach([](LocalIngestServer* starting) -> QCoro::Task<> {
            auto start = starting->start();
            co_await start;
            answer(Json{{"ready", true}});
        }(server.get()));
    } else {
        answer(Json{{"ready", true}});
    }
    QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            QCoreApplication::quit();
            return;
        }
        detach(run(&service, clock, line));
    });
    return app.exec();
}

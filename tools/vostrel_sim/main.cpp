// vostrel_sim: the simulated venue backend as a program, for demos and for running the agent
// against something that is not the real backend. Prints where it listens; runs until stopped (Ctrl+C).
#include "simulated_tcp_printer.h"
#include "simulated_venue_backend.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vostrel_sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated Vostrel venue backend (HTTPS on loopback)."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("HTTPS port (0: any free)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption controlOption(QStringLiteral("control-port"),
                                           QStringLiteral("Control interface port (0: any free)."),
                                           QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption caOption(QStringLiteral("ca-file"),
                                      QStringLiteral("Where to write the test CA certificate (PEM)."),
                                      QStringLiteral("path"));
    const QCommandLineOption autoPairOption(QStringLiteral("auto-confirm-pairing"),
                                            QStringLiteral("Confirm pairing requests without waiting."));
    const QCommandLineOption printersOption(
        QStringLiteral("printers"),
        QStringLiteral(
            "How many raw TCP receipt printers to simulate on loopback (each prints its address)."),
        QStringLiteral("count"), QStringLiteral("0"));
    parser.addOptions({portOption, controlOption, caOption, autoPairOption, printersOption});
    parser.process(app);

    bool countOk = false;
    const int printerCount = parser.value(printersOption).toInt(&countOk);
    if (!countOk || printerCount < 0 || printerCount > 16) {
        QTextStream(stderr) << "vostrel_sim: --printers takes a whole number from 0 to 16\n";
        return 2;
    }

    vostrel::fakes::SimulatedVenueBackend::Options options;
    options.apiPort = quint16(parser.value(portOption).toUInt());
    options.controlPort = quint16(parser.value(controlOption).toUInt());
    options.caFilePath = parser.value(caOption);
    options.autoConfirmPairing = parser.isSet(autoPairOption);

    vostrel::fakes::SimulatedVenueBackend backend(options);
    QTextStream out(stdout);
    if (!backend.start()) {
        QTextStream(stderr) << "vostrel_sim: could not listen or write the CA file\n";
        return 1;
    }
    out << "base_url " << backend.baseUrl() << '\n'
        << "control_url " << backend.controlUrl() << '\n'
        << "ca_file " << backend.caFilePath() << '\n'
        << "agent_id " << backend.agentId() << '\n'
        << "agent_secret " << backend.agentSecret() << '\n';
    // Each printer says what it received when a connection ends, so a demo shows every print.
    std::vector<std::unique_ptr<vostrel::fakes::SimulatedTcpPrinter>> printers;
    for (int number = 1; number <= printerCount; ++number) {
        auto printer = std::make_unique<vostrel::fakes::SimulatedTcpPrinter>();
        if (!printer->listen()) {
            QTextStream(stderr) << "vostrel_sim: could not start simulated printer " << number << '\n';
            return 1;
        }
        vostrel::fakes::SimulatedTcpPrinter* raw = printer.get();
        QObject::connect(raw, &vostrel::fakes::SimulatedTcpPrinter::connectionClosed, raw,
                         [raw, number](int index) {
                             QTextStream lineOut(stdout);
                             lineOut << "printer " << number << " received "
                                     << raw->connections().at(index).bytes.size() << " bytes\n";
                             lineOut.flush();
                         });
        out << "printer tcp:127.0.0.1:" << printer->port() << '\n';
        printers.push_back(std::move(printer));
    }
    out.flush();
    return app.exec();
}

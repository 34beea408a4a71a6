// vostrel_sim: the simulated venue backend as a program, for demos and for running the agent
// against something that is not the real backend. Prints where it listens; runs until stopped (Ctrl+C).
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
    parser.addOptions({portOption, controlOption, caOption, autoPairOption});
    parser.process(app);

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
    out.flush();
    return app.exec();
}

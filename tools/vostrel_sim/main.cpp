// vostrel_sim: the simulated venue backend as a program, for demos and for running the agent
// against something that is not the real backend. Prints where it listens; runs until stopped (Ctrl+C).
#include "cash/simulated_cash_recycler.h"
#include "escpos_text_rendering.h"
#include "receipt_folder.h"
#include "simulated_serial_printer.h"
#include "simulated_tcp_printer.h"
#include "simulated_venue_backend.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using vostrel::fakes::SimJson;

std::string rupiah(int amount) {
    // The amount is grouped in the Indonesian locale's style and prefixed with "Rp ".
    return "Rp " + QLocale(QLocale::Indonesian).toString(amount).toStdString();
}

// A receipt as the venue's POS would queue it: each item line with its line total, every amount
// in the same rupiah style, totals in the order they print. The kitchen gets the same order
// without prices.
SimJson sampleReceipt(int number, const SimJson& area, const QString& venueName) {
    // Any area whose type is not "cashier", including one with no type, is treated as a kitchen.
    const bool kitchen = area.value("type", "") != "cashier";
    // Order numbers start at 1041 for the first sample.
    const int order = 1040 + number;
    SimJson payload = SimJson::object();
    payload["header"] = venueName.toStdString();
    payload["subheader"] = kitchen ? "Kitchen ticket" : "Jl. Braga No. 7 · Bandung";
    payload["display_label"] = "Order #" + std::to_string(order);
    // The table is 2 + number % 9: sample 1 gets table 3 and sample 9 gets table 2.
    payload["lines"] = SimJson::array(
        {"Order #" + std::to_string(order), SimJson{{"text", "Table " + std::to_string(2 + number % 9)},
                                                    {"align", "center"},
                                                    {"size", "double"},
                                                    {"bold", true}}});
    struct Item {
        const char* name;
        int quantity;
        int unitPrice;
    };
    std::vector<Item> ordered{{"Kopi Susu Gula Aren", 1 + number % 2, 18000},
                              {"Nasi Goreng Kampung", 1, 45000}};
    // Even-numbered samples add a third item, and odd-numbered ones order two coffees instead of
    // one.
    if (number % 2 == 0) {
        ordered.push_back({"Es Teh Manis", 2, 8000});
    }
    SimJson items = SimJson::array();
    int subtotal = 0;
    for (const Item& item : ordered) {
        const int lineTotal = item.quantity * item.unitPrice;
        subtotal += lineTotal;
        items.push_back(SimJson{
            {"name", item.name}, {"qty", item.quantity}, {"price", kitchen ? "" : rupiah(lineTotal)}});
    }
    payload["items"] = items;
    if (!kitchen) {
        // Integer division truncates the tax: sample 1 has 2 × 18000 + 45000 = 81000, tax 8910 and
        // total 89910; sample 2 has 18000 + 45000 + 16000 = 79000 and tax 8690.
        const int tax = subtotal * 11 / 100;
        payload["totals"] = SimJson{
            {"Subtotal", rupiah(subtotal)}, {"PPN 11%", rupiah(tax)}, {"Total", rupiah(subtotal + tax)}};
        payload["footer"] = "Terima kasih • sampai jumpa";
    }
    SimJson job = SimJson::object();
    // Cashier areas get "cashier" jobs and kitchens get "operational" ones.
    job["type"] = kitchen ? "operational" : "cashier";
    job["document"] = "receipt";
    // The area's id is copied as it is, or as JSON null when the area has none.
    job["service_area_id"] = area.value("id", SimJson());
    job["payload"] = payload;
    return job;
}

// The order a print job is for, as its receipt names it ("Order #1041"); "no order" when it names
// none (a test page, say).
QString orderOf(const QByteArray& bytes) {
    // The pattern is compiled once; the bytes are rendered to text and the first "Order #"
    // followed by non-space characters is taken.
    static const QRegularExpression order(QStringLiteral("Order #\\S+"));
    const QRegularExpressionMatch match = order.match(vostrel::fakes::renderEscposAsText(bytes).text);
    return match.hasMatch() ? match.captured() : QStringLiteral("no order");
}

// Ctrl-C, and the demo stopping it, end the event loop instead of the process, so the backend's
// destructor still removes the temporary folder of its certificate authority. A signal ignored at
// start (a script's background job) stays ignored: whoever started it stops it in turn.
int gSignalSocket[2] = {-1, -1};

// Only write() is called here, because it is async-signal-safe; the notifier on the other end of
// the socket pair ends the loop from normal code.
void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gSignalSocket[0], &byte, 1);
}

bool quitOnStopSignals(QCoreApplication& app) {
    // The handler writes into end 0 and the notifier watches end 1.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalSocket) != 0) {
        return false;
    }
    auto* notifier = new QSocketNotifier(gSignalSocket[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART restarts system calls that the signal interrupted, so the rest of the program
    // does not see spurious EINTR errors.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current = {};
        // Reading the current disposition first is what lets an ignored signal stay ignored.
        if (::sigaction(signalNumber, nullptr, &current) != 0) {
            return false;
        }
        if (current.sa_handler != SIG_IGN && ::sigaction(signalNumber, &action, nullptr) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vostrel_sim"));
    // Handling is installed before anything else starts, so a stop signal always reaches the event
    // loop.
    if (!quitOnStopSignals(app)) {
        QTextStream(stderr) << "vostrel_sim: could not set up its Ctrl-C handling\n";
        return 1;
    }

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
        QStringLiteral("How many raw TCP receipt printers to simulate on loopback (each prints its address); "
                       "the first ones serve the venue's service areas in order."),
        QStringLiteral("count"), QStringLiteral("0"));
    const QCommandLineOption receiptsOption(
        QStringLiteral("receipts-dir"),
        QStringLiteral("Write every print job the printers receive to this folder, as NNN-<area>.bin and a "
                       "readable NNN-<area>.txt."),
        QStringLiteral("dir"));
    const QCommandLineOption samplesOption(
        QStringLiteral("sample-receipts"),
        QStringLiteral("Queue this many sample receipts, spread over the service areas, when a paired agent "
                       "first asks for a job."),
        QStringLiteral("count"), QStringLiteral("0"));
    const QCommandLineOption serialPrintersOption(
        QStringLiteral("serial-printers"),
        QStringLiteral(
            "How many Bluetooth serial receipt printers to simulate on socat pseudo-terminals (each "
            "prints its address and device, and the development mapping to give the agent)."),
        QStringLiteral("count"), QStringLiteral("0"));
    const QCommandLineOption cashMachineOption(
        QStringLiteral("cash-machine"),
        QStringLiteral(
            "Simulate a cash recycler on loopback (prints its address, certificate fingerprint and "
            "login); a customer pays each sale two seconds after it starts."));
    parser.addOptions({portOption, controlOption, caOption, autoPairOption, printersOption, receiptsOption,
                       samplesOption, serialPrintersOption, cashMachineOption});
    // process() prints help or an option error and exits the program by itself.
    parser.process(app);

    bool countOk = false;
    // toInt clears countOk for text that is not a whole number; bad counts exit with 2, like the
    // other usage errors.
    const int printerCount = parser.value(printersOption).toInt(&countOk);
    if (!countOk || printerCount < 0 || printerCount > 16) {
        QTextStream(stderr) << "vostrel_sim: --printers takes a whole number from 0 to 16\n";
        return 2;
    }
    const int serialPrinterCount = parser.value(serialPrintersOption).toInt(&countOk);
    if (!countOk || serialPrinterCount < 0 || serialPrinterCount > 9) {
        QTextStream(stderr) << "vostrel_sim: --serial-printers takes a whole number from 0 to 9\n";
        return 2;
    }
    const int sampleCount = parser.value(samplesOption).toInt(&countOk);
    if (!countOk || sampleCount < 0 || sampleCount > 100) {
        QTextStream(stderr) << "vostrel_sim: --sample-receipts takes a whole number from 0 to 100\n";
        return 2;
    }
    std::unique_ptr<vostrel::fakes::ReceiptFolder> receipts;
    if (parser.isSet(receiptsOption)) {
        // The folder is checked before anything listens, so a bad path fails without starting the
        // backend.
        receipts = std::make_unique<vostrel::fakes::ReceiptFolder>(parser.value(receiptsOption));
        if (!receipts->isUsable()) {
            QTextStream(stderr) << "vostrel_sim: cannot create the receipts folder "
                                << parser.value(receiptsOption) << '\n';
            return 2;
        }
    }

    vostrel::fakes::SimulatedVenueBackend::Options options;
    // toUInt gives 0 for text that is not a number, which here means any free port.
    options.apiPort = quint16(parser.value(portOption).toUInt());
    options.controlPort = quint16(parser.value(controlOption).toUInt());
    options.caFilePath = parser.value(caOption);
    options.autoConfirmPairing = parser.isSet(autoPairOption);

    vostrel::fakes::SimulatedVenueBackend backend(options);
    QTextStream out(stdout);
    // Failing to listen or to write the CA file is a runtime failure and exits with 1.
    if (!backend.start()) {
        QTextStream(stderr) << "vostrel_sim: could not listen or write the CA file\n";
        return 1;
    }
    // Each line is a keyword followed by its value.
    out << "base_url " << backend.baseUrl() << '\n'
        << "control_url " << backend.controlUrl() << '\n'
        << "ca_file " << backend.caFilePath() << '\n'
        << "agent_id " << backend.agentId() << '\n'
        << "agent_secret " << backend.agentSecret() << '\n';
    if (receipts) {
        out << "receipts_dir " << QDir(receipts->path()).absolutePath() << '\n';
    }
    const SimJson areas = backend.venue().value("service_areas", SimJson::array());
    // Each printer says what it received when a connection ends, so a demo shows every print.
    std::vector<std::unique_ptr<vostrel::fakes::SimulatedTcpPrinter>> printers;
    for (int number = 1; number <= printerCount; ++number) {
        auto printer = std::make_unique<vostrel::fakes::SimulatedTcpPrinter>();
        if (!printer->listen()) {
            QTextStream(stderr) << "vostrel_sim: could not start simulated printer " << number << '\n';
            return 1;
        }
        QString label = QStringLiteral("printer-%1").arg(number);
        out << "printer tcp:127.0.0.1:" << printer->port() << '\n';
        // Printer n serves area n − 1 when there is one; for example, 4 printers and 2 areas give
        // areas to the first two only, and the rest keep the "printer-N" label.
        if (areas.is_array() && size_t(number) <= areas.size()) {
            const SimJson& area = areas[size_t(number - 1)];
            const SimJson id = area.value("id", SimJson());
            label = QString::fromStdString(area.value("name", label.toStdString()));
            // A string id is printed as is; any other id, such as a number, is printed as its JSON
            // text.
            out << "area_printer "
                << QString::fromStdString(id.is_string() ? id.get<std::string>() : id.dump())
                << " 127.0.0.1:" << printer->port() << ' ' << label << '\n';
        }
        vostrel::fakes::SimulatedTcpPrinter* raw = printer.get();
        vostrel::fakes::ReceiptFolder* folder = receipts.get();
        // The printer is the connection's context, so the lambda is disconnected when the printer
        // is destroyed; the folder lives in main until app.exec returns.
        QObject::connect(raw, &vostrel::fakes::SimulatedTcpPrinter::connectionClosed, raw,
                         [raw, number, label, folder](int index) {
                             const QByteArray& bytes = raw->connections().at(index).bytes;
                             QTextStream lineOut(stdout);
                             lineOut << "printer " << number << " received " << bytes.size() << " bytes\n";
                             if (folder != nullptr) {
                                 // An empty result means the folder write failed, and then only
                                 // the "received" line is printed.
                                 const QString written = folder->write(bytes, label);
                                 if (!written.isEmpty()) {
                                     lineOut << "receipt " << written << '\n'
                                             << "printed " << label << ": " << orderOf(bytes) << ", "
                                             << bytes.size() << " bytes -> " << written << '\n';
                                 }
                             }
                             // Flushed on each event so the lines appear at once even when
                             // standard output is a pipe.
                             lineOut.flush();
                         });
        printers.push_back(std::move(printer));
    }
    // Bluetooth printers as the agent's development mapping sees them: an address on a pseudo-terminal.
    std::vector<std::unique_ptr<vostrel::fakes::SimulatedSerialPrinter>> serialPrinters;
    QStringList mapping;
    for (int number = 1; number <= serialPrinterCount; ++number) {
        auto printer = std::make_unique<vostrel::fakes::SimulatedSerialPrinter>();
        if (!printer->start()) {
            QTextStream(stderr) << "vostrel_sim: could not start simulated serial printer " << number << '\n';
            return 1;
        }
        // The number is zero-padded to two digits, so printer 3 ends in "03".
        const QString address = QStringLiteral("02:00:00:00:00:%1").arg(number, 2, 10, QLatin1Char('0'));
        out << "serial_printer bt:" << address << ' ' << printer->devicePath() << '\n';
        mapping.append(address + u'=' + printer->devicePath());
        serialPrinters.push_back(std::move(printer));
    }
    if (!mapping.isEmpty()) {
        // All serial printers go on one line, as address=device pairs joined by ';'.
        out << "dev_bluetooth_serial " << mapping.join(u';') << '\n';
    }
    std::unique_ptr<vostrel::fakes::SimulatedCashRecycler> cashMachine;
    if (parser.isSet(cashMachineOption)) {
        cashMachine = std::make_unique<vostrel::fakes::SimulatedCashRecycler>();
        // Both the device port and its control port must listen, or the program exits with 1.
        if (!cashMachine->listen() || !cashMachine->listenControl()) {
            QTextStream(stderr) << "vostrel_sim: could not start the simulated cash machine\n";
            return 1;
        }
        out << "cash_machine 127.0.0.1:" << cashMachine->port() << " sha256=" << cashMachine->fingerprint()
            << " user=vostrel password=secret\n"
            << "cash_machine_control_url http://127.0.0.1:" << cashMachine->controlPort() << "/control\n";
        vostrel::fakes::SimulatedCashRecycler* machine = cashMachine.get();
        // Only a "ChangeOperation" request starts a payment; the timer is tied to machine, so it
        // cannot fire after the machine is gone.
        QObject::connect(machine, &vostrel::fakes::SimulatedCashRecycler::requestReceived, machine,
                         [machine](const QString& action) {
                             if (action != QStringLiteral("ChangeOperation")) {
                                 return;
                             }
                             QTimer::singleShot(2000, machine, [machine] {
                                 // If no sale is paying any more when the two seconds are up,
                                 // nothing is inserted.
                                 if (const std::optional<qint64> amount = machine->payingAmount()) {
                                     // One note worth the sale rounded up to the next 10,000.
                                     const qint64 note = (*amount + 999999) / 1000000 * 1000000;
                                     machine->insert({{note, 1, 1}});
                                 }
                             });
                         });
    }
    if (sampleCount > 0 && areas.is_array() && !areas.empty()) {
        const QString venueName =
            QString::fromStdString(backend.venue()["venue"].value("name", std::string("Demo Cafe")));
        // The shared flag makes only the first claim queue samples; later claims return at once.
        auto queued = std::make_shared<bool>(false);
        QObject::connect(&backend, &vostrel::fakes::SimulatedVenueBackend::claimRequested, &backend,
                         [&backend, queued, sampleCount, areas, venueName](const QString&) {
                             if (*queued) {
                                 return;
                             }
                             *queued = true;
                             for (int number = 1; number <= sampleCount; ++number) {
                                 // Samples cycle through the areas in order: 3 areas and 5 samples
                                 // give areas 0, 1, 2, 0, 1.
                                 const SimJson& area = areas[size_t(number - 1) % areas.size()];
                                 backend.enqueueJob(sampleReceipt(number, area, venueName));
                             }
                             QTextStream(stdout) << "queued " << sampleCount << " sample receipts\n";
                         });
    }
    // Flushed before the loop starts, so every startup line is out before the program begins
    // waiting.
    out.flush();
    return app.exec();
}

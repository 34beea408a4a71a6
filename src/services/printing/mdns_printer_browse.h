#pragma once

#include "data/mdns/dns_message.h"
#include "models/discovered_printer.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>

#include <chrono>

class QTimer;

namespace vostrel {

class MdnsClient;

// One browse for printers: asks for the printer service types, follows each pointer to its
// service record and each service record to its host's address, taking whatever an answer's
// additional records already carry. Every question is asked again each second while unanswered
// (mDNS is plain UDP), and the whole browse ends at one deadline, however many printers answer.
class MdnsPrinterBrowse : public QObject {
    Q_OBJECT

public:
    explicit MdnsPrinterBrowse(QObject* parent = nullptr);
    ~MdnsPrinterBrowse() override;

    // Also asks for the address of this host name directly, for a lookup of one printer.
    void alsoAskForHost(const QString& hostname);
    // The error text when the socket cannot be opened; otherwise finished() follows, never
    // before the caller's next await.
    std::optional<QString> start(std::chrono::milliseconds deadline);
    void finishNow();

    const QList<DiscoveredPrinter>& printers() const { return _printers; }
    // Every address the asked-for host name answered with, first one first.
    const QStringList& hostAddresses() const { return _hostAddresses; }

Q_SIGNALS:
    void printerFound(const vostrel::DiscoveredPrinter& printer);
    void hostAddressFound(const QString& address);
    void finished();

private:
    struct Instance {
        QStringList name;
        std::optional<QStringList> host;
        quint16 port = 0;
    };

    void _take(const QList<DnsRecord>& records);
    void _askOpenQuestions();
    void _resolve();
    QStringList _addressesOf(const QStringList& host) const;

    MdnsClient* _client = nullptr;
    QTimer* _retry = nullptr;
    QTimer* _deadline = nullptr;
    bool _finished = false;
    QStringList _askedHost;
    QList<Instance> _instances;
    QHash<QString, QStringList> _addresses;
    QList<DiscoveredPrinter> _printers;
    QSet<QString> _keys;
    QStringList _hostAddresses;
};

// 0 (not given), 515 (LPD) and 631 (IPP) are the ports printers announce for their other
// services; their raw port is 9100.
quint16 rawPrintPort(quint16 announced);

} // namespace vostrel

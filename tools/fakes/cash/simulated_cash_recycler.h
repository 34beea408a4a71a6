#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtNetwork/QHostAddress>

#include <functional>
#include <memory>
#include <optional>

namespace vostrel::fakes {

class SimHttpServer;
class TestCertificateAuthority;
struct SimHttpAction;
struct SimHttpRequest;

// One denomination line of the simulated machine; face value in hundredths.
struct SimCashLine {
    qint64 faceValue = 0;
    qint64 pieces = 0;
    // 1 notes, 2 coins.
    int deviceId = 1;
    QString currency = QStringLiteral("IDR");
};

// What the machine does with the next request of one action, once.
struct SimCashFault {
    enum class Kind {
        // Take the request (the cash moves as it would) and reset the connection without a byte.
        resetAfterTaking,
        // Answer after delayMs.
        late,
        // Start the answer and cut it.
        cut,
        http500,
        // The response element without its result attribute.
        noResult,
        // Refuse with resultCode.
        refuse,
    };
    Kind kind = Kind::refuse;
    int resultCode = 0;
    int delayMs = 0;
};

struct SimCashRequest {
    QString action;
    QByteArray body;
};

// A simulated cash recycler: the SOAP service over HTTPS with a certificate of its own (or an
// impostor's), sessions, a coin and note stock, a change transaction held open while scripted
// deposits arrive, events over TCP or HTTP, and faults on cue. It reads requests with its own
// small matching, never the product's reader.
class SimulatedCashRecycler : public QObject {
    Q_OBJECT

public:
    explicit SimulatedCashRecycler(QObject* parent = nullptr);
    ~SimulatedCashRecycler() override;

    // Answer with a second, unrelated certificate; call before listen().
    void playImpostor();
    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    // The control interface (JSON over plain HTTP on loopback), for demos and scripts:
    //   GET  /control/info             port, fingerprint, user, password, paying, amount
    //   POST /control/insert           {"face_value", "pieces", "device_id"}: cash into the running sale
    //   POST /control/faults           {"action", "kind" (reset, late, cut, http500, no_result, refuse),
    //                                   "result_code", "delay_ms"}: the next request of that action
    //   POST /control/expire-sessions  {"code"}: every session goes stale
    //   POST /control/stock            [{"face_value", "pieces", "device_id"}]: the coin and note stock
    //   POST /control/event            {"document"}: an event to the registered destination
    //   GET  /control/requests         every request received: action and body
    bool listenControl(quint16 port = 0);
    quint16 controlPort() const;
    quint16 port() const;
    // The SHA-256 fingerprint of the real machine's certificate (hex pairs with colons).
    QString fingerprint() const;

    void setCredentials(const QString& user, const QString& password);
    void setStock(QList<SimCashLine> stock);
    QList<SimCashLine> stock() const { return _stock; }
    // The namespace prefix of answers ("" for none).
    void setAnswerPrefix(const QString& prefix);
    void failNext(const QString& action, SimCashFault fault);
    // Every open session goes stale: the next call with one is refused with code (21 or 22).
    void expireSessions(int code = 21);
    // Cash the customer inserts the moment the next change transaction starts.
    void insertOnStart(QList<SimCashLine> lines);
    // Cash inserted into the running change transaction; it ends when the sale is covered.
    void insert(QList<SimCashLine> lines);
    // The unit (1 notes, 2 coins) whose contents must be verified before an ordinary collect: the
    // status reports it, a plain collect is refused with code 31 and a verification collect clears it.
    void requireVerification(int deviceId) { _verificationDevice = deviceId; }
    // The next collect jams after taking these lines: refused with code 33, the lines reported.
    void jamNextCollect(QList<SimCashLine> taken) { _jamTaken = std::move(taken); }
    // Keeps the sale open after a manual deposit total until release().
    void holdAfterManualDeposit(bool hold) { _holdAfterManual = hold; }
    void release();
    // Where events come from when sent over TCP (the machine's own address on a test LAN).
    void setEventSourceAddress(const QHostAddress& address);
    // Sends an event document to the registered destination, zero-terminated over TCP.
    void sendEvent(const QByteArray& document);
    // Raw bytes to the registered TCP destination (for framing tests).
    void sendRawEventBytes(const QByteArray& bytes);

    bool isPaying() const { return _transaction != nullptr; }
    // The amount of the running change transaction, in hundredths; none while idle.
    std::optional<qint64> payingAmount() const;
    QList<SimCashRequest> requests() const { return _requests; }
    int countOf(const QString& action) const;
    QString lastPassword() const { return _lastPassword; }
    std::optional<QString> tcpEventHost() const { return _eventHost; }
    std::optional<int> tcpEventPort() const { return _eventPort; }
    std::optional<QString> eventUrl() const { return _eventUrl; }

Q_SIGNALS:
    void requestReceived(const QString& action);
    void changeFinished(int resultCode);
    void eventSent();

private:
    struct Transaction;
    SimHttpAction _handle(const SimHttpRequest& request);
    SimHttpAction _handleControl(const SimHttpRequest& request);
    SimHttpAction _answer(const QString& action, const QString& responseElement, int result,
                          const QString& content);
    SimHttpAction _change(const QString& body);
    SimHttpAction _cancel();
    SimHttpAction _manualDeposit(qint64 amount);
    void _settle(int result, bool returnInserted);
    void _tryFinish();
    QString _statusContent(bool withCash, bool withVerification) const;
    SimHttpAction _collect(const QString& body);
    QString _linesXml(const QList<SimCashLine>& lines) const;
    QString _attr(const QString& name, const QString& value) const;
    QString _el(const QString& name, const QString& text) const;
    void _deliver(const QByteArray& bytes, bool framed, const QByteArray& document);

    std::unique_ptr<TestCertificateAuthority> _authority;
    std::unique_ptr<TestCertificateAuthority> _impostor;
    bool _playImpostor = false;
    SimHttpServer* _server = nullptr;
    SimHttpServer* _control = nullptr;
    QString _user = QStringLiteral("vostrel");
    QString _password = QStringLiteral("secret");
    QString _lastPassword;
    QList<SimCashLine> _stock;
    QString _prefix = QStringLiteral("n");
    QHash<QString, QList<SimCashFault>> _faults;
    QSet<QString> _sessions;
    int _staleCode = 21;
    int _nextSession = 1;
    bool _holdAfterManual = false;
    std::optional<int> _verificationDevice;
    std::optional<QList<SimCashLine>> _jamTaken;
    QList<SimCashLine> _insertOnStart;
    std::unique_ptr<Transaction> _transaction;
    QString _lastResponse;
    QList<SimCashRequest> _requests;
    QHostAddress _eventSource = QHostAddress::LocalHost;
    std::optional<QString> _eventHost;
    std::optional<int> _eventPort;
    std::optional<QString> _eventUrl;
};

} // namespace vostrel::fakes

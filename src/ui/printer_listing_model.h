#pragma once

#include "shared/life_token.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <QtQml/QQmlEngine>

#include <qcoro/qcorotask.h>

#include <functional>

namespace vostrel {

// What a listing sheet shows of one result: "title", "subtitle", "monospaceTitle", "bound" (shown
// with a check mark and cannot be picked), "highlighted" and "icon" ("network", "bluetooth",
// "usb", "printer").
using ListingTile = QVariantMap;

// The words of one listing sheet.
struct ListingTexts {
    QString title;
    QString line;
    QString buttonText;
    QString emptyHint;
    // The warning logged with the error when a listing fails.
    QString failureLog;
    // Put before the error's message in the sheet ("Discovery failed: "), or nothing.
    QString errorPrefix;
};

// The one state machine of the scan, paired-Bluetooth and installed-printer sheets: a listing
// starts when the sheet is first shown and again from its button; while it runs the sheet is busy;
// it ends in results or an error; the empty hint shows only once a listing has completed with
// nothing. A listing that ends after the sheet closed, or after a newer listing began, changes
// nothing.
class PrinterListingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the printer setup screen with its lister")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString line READ line CONSTANT)
    Q_PROPERTY(QString buttonText READ buttonText CONSTANT)
    Q_PROPERTY(QString emptyHint READ emptyHint CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)
    Q_PROPERTY(bool showEmptyHint READ showEmptyHint NOTIFY changed)

public:
    // Lists the results as tiles; throws on failure.
    using Lister = std::function<QCoro::Task<QList<ListingTile>>()>;

    PrinterListingModel(ListingTexts texts, Lister lister, QObject* parent = nullptr);
    ~PrinterListingModel() override;

    QString title() const { return _texts.title; }
    QString line() const { return _texts.line; }
    QString buttonText() const { return _texts.buttonText; }
    QString emptyHint() const { return _texts.emptyHint; }
    bool busy() const { return _busy; }
    QString errorText() const { return _errorText; }
    QVariantList tiles() const;
    bool showEmptyHint() const { return !_busy && _errorText.isEmpty() && _tiles.isEmpty() && _completed; }

    // Starts a listing; one already running is left to end unheard.
    Q_INVOKABLE void list();
    // The sheet is gone: whatever is still running is dropped when it ends.
    Q_INVOKABLE void close();
    // Emits picked for a tile that can be picked; false for a bound or unknown tile.
    Q_INVOKABLE bool pick(int index);

    // The same listing, awaitable (tests).
    QCoro::Task<> listNow();

Q_SIGNALS:
    void changed();
    void picked(int index);

private:
    ListingTexts _texts;
    Lister _lister;
    bool _busy = false;
    bool _completed = false;
    bool _closed = false;
    QString _errorText;
    QList<ListingTile> _tiles;
    quint64 _generation = 0;
    LifeToken _life;
};

} // namespace vostrel

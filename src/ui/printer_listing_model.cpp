#include "ui/printer_listing_model.h"

#include "shared/detach.h"
#include "shared/friendly_error_message.h"
#include "shared/logger.h"

namespace vostrel {

PrinterListingModel::PrinterListingModel(ListingTexts texts, Lister lister, QObject* parent)
    : QObject(parent)
    , _texts(std::move(texts))
    , _lister(std::move(lister)) {
}

PrinterListingModel::~PrinterListingModel() = default;

QVariantList PrinterListingModel::tiles() const {
    QVariantList tiles;
    for (const ListingTile& tile : _tiles) {
        tiles.append(tile);
    }
    return tiles;
}

void PrinterListingModel::list() {
    detach(listNow());
}

void PrinterListingModel::close() {
    _closed = true;
    ++_generation;
}

bool PrinterListingModel::pick(int index) {
    if (_closed || index < 0 || index >= _tiles.size() ||
        _tiles[index].value(QStringLiteral("bound")).toBool()) {
        return false;
    }
    Q_EMIT picked(index);
    return true;
}

QCoro::Task<> PrinterListingModel::listNow() {
    if (_closed) {
        co_return;
    }
    const auto alive = _life.watch();
    const quint64 generation = ++_generation;
    const ListingTexts texts = _texts;
    _busy = true;
    _errorText.clear();
    Q_EMIT changed();
    std::optional<QList<ListingTile>> tiles;
    QString error;
    try {
        auto listing = _lister();
        tiles = co_await listing;
    } catch (const std::exception& failure) {
        if (alive && generation == _generation) {
            logWarning(texts.failureLog, failure);
        }
        error = texts.errorPrefix + friendlyErrorMessage(failure);
    }
    if (!alive || generation != _generation) {
        co_return;
    }
    _busy = false;
    if (tiles) {
        _tiles = std::move(*tiles);
        _completed = true;
    } else {
        _errorText = error;
    }
    Q_EMIT changed();
}

} // namespace vostrel

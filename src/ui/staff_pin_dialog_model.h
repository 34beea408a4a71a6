#pragma once

#include "ui/pin_entry_model.h"

#include <QtQml/qqmlregistration.h>

namespace vostrel {

class StaffPinGate;

// The staff PIN dialog of the kiosk and the POS: checked by the staff PIN gate (the backend, or
// offline the PINs this tablet saved).
class StaffPinDialogModel : public PinEntryModel {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit StaffPinDialogModel(QObject* parent = nullptr);

    // The gate every dialog checks with; set by the application root while the screens live.
    static void attachGate(StaffPinGate* gate);

    Q_INVOKABLE void begin(const QString& title, const QString& promptTemplate, bool allowOffline,
                           const QString& serverBaseUrl, const QString& venueSlug);

private:
    void _check(quint64 round, const QString& pin) override;

    bool _allowOffline = true;
    QString _serverBaseUrl;
    QString _venueSlug;
};

} // namespace vostrel

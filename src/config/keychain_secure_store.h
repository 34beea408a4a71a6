#pragma once

#include "config/secure_store.h"

namespace vostrel {

// The secure store on the operating system's credential storage (Windows Credential Manager, the
// Secret Service on Linux), through qtkeychain.
class KeychainSecureStore : public SecureStore {
public:
    static constexpr char kDefaultService[] = "com.vostrel.vostrel_agent";

    // service groups this program's entries in the credential storage.
    explicit KeychainSecureStore(QString service = QString::fromLatin1(kDefaultService));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString _service;
};

} // namespace vostrel

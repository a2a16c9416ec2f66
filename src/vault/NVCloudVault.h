#pragma once

#include "NVVault.h"

#include <QUrl>

#include <stdexcept>

namespace platform {
struct Notification;
}

// Raised when a cloud vault's folder cannot be made.
class NVCloudVaultException : public std::runtime_error
{
public:
    NVCloudVaultException(const QString &name, const QString &reason)
        : std::runtime_error((name + QStringLiteral(": ") + reason).toStdString())
        , m_name(name)
        , m_reason(reason)
    { }
    const QString &name() const { return m_name; }
    const QString &reason() const { return m_reason; }

private:
    QString m_name;
    QString m_reason;
};

// A vault whose index was meant to be synchronised through a cloud store. Nothing creates one in this system:
// it is a type that owners test against. It opens without a password, takes its key unwrapped from the file
// record "zero" (or makes one that is stored nowhere) and has no value cryptor.
class NVCloudVault : public NVVault
{
public:
    NVCloudVault(Private, const QUrl &url);

    // There is no primary cloud vault: both answer nothing.
    static std::shared_ptr<NVCloudVault> createDefaultVaultWithPassword(
        const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate);
    static std::shared_ptr<NVCloudVault> defaultVault();
    // Makes URL/"Data" (throws NVCloudVaultException when it cannot), then opens and loads the vault; answers
    // it whatever the opening answered.
    static std::shared_ptr<NVCloudVault> createVaultAtURL(
        const QUrl &url, const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate);
    static std::shared_ptr<NVCloudVault> vaultAtURL(const QUrl &url);

    using NVVault::openWithPassword;
    bool openWithPassword(const QString &password) override;
    void mergeChangesFromICloud(const platform::Notification &notification);
    void reload() { }

    QUrl vaultURL() const;
    void setVaultURL(const QUrl &url);

private:
    mutable std::mutex m_urlMutex;
    QUrl m_vaultURL;
};

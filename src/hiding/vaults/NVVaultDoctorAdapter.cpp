/*
 * Passes progress, repair and cancel calls on to the doctor taken from the vault at construction;
 * with a null vault or no doctor, each call does nothing.
 */
#include "NVVaultDoctorAdapter.h"

#include "hiding/operations/NVErrorsHandler.h"
#include "vault/NVVault.h"
#include "vault/NVVaultDoctor.h"

NVVaultDoctorAdapter::NVVaultDoctorAdapter(const std::shared_ptr<NVVault> &vault)
    : m_doctor(vault ? vault->doctor() : nullptr)
{ }

NVVaultDoctorAdapter::~NVVaultDoctorAdapter() = default;

std::unique_ptr<NVVaultDoctorInterface> NVVaultDoctorAdapter::make(const std::shared_ptr<NVVault> &vault)
{
    return std::make_unique<NVVaultDoctorAdapter>(vault);
}

void NVVaultDoctorAdapter::setProgressBlock(std::function<void(double step)> block)
{
    if (m_doctor)
        m_doctor->setProgressHandler(std::move(block));
}

void NVVaultDoctorAdapter::treatVault(const std::function<bool()> &serviceWindow)
{
    if (!m_doctor)
        return;
    const auto handler = std::make_shared<NVErrorsHandler>();
    // Set before the treatment starts so that its failures are reported; the shared pointer keeps
    // the handler alive for as long as the doctor holds this callback.
    m_doctor->setEncryptionFailureHandler([handler](const std::shared_ptr<NVItem> &item, const platform::Error &error) {
        handler->hideOperationDidFailEncryptingItem(nullptr, item, error);
    });
    // The vault manager's callback returns false once the user has cancelled.
    m_doctor->treatVaultWithSession(serviceWindow);
}

void NVVaultDoctorAdapter::cancelTreating()
{
    if (m_doctor)
        m_doctor->cancelTreating();
}

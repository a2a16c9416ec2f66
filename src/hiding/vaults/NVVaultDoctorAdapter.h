#pragma once

#include "NVVaultManager.h"

#include <memory>

class NVVault;
class NVVaultDoctor;

// The vault manager's view of a vault's doctor: the repair runs on the doctor of the vault's last health
// check, and a failed re-encryption is reported through an errors handler exactly as a failed hide is.
class NVVaultDoctorAdapter final : public NVVaultDoctorInterface
{
public:
    explicit NVVaultDoctorAdapter(const std::shared_ptr<NVVault> &vault);
    ~NVVaultDoctorAdapter() override;

    // The factory the vault manager installs (setVaultDoctorFactory).
    static std::unique_ptr<NVVaultDoctorInterface> make(const std::shared_ptr<NVVault> &vault);

    void setProgressBlock(std::function<void(double step)> block) override;
    void treatVault(const std::function<bool()> &serviceWindow) override;
    void cancelTreating() override;

private:
    std::shared_ptr<NVVaultDoctor> m_doctor;
};

#pragma once

#include <QFileDialog>

#include <functional>
#include <optional>

class QLabel;

namespace platform {
struct Error;
class VolumeService;
} // namespace platform

// The save dialog of a vault bundle: Qt's own dialog (a refused place must keep it open, which a desktop
// portal's dialog cannot do, and the folders it visits stay out of recent lists), saving one name with the
// vault extension. The first-run set-up and the vault of another volume share it.
class NVVaultSaveDialog : public QFileDialog
{
public:
    // Answers the refusal of a chosen vault path, or none to take it.
    using Validator = std::function<std::optional<platform::Error>(const QString &vaultPath)>;
    // Where the dialog goes when it is first shown, given its geometry centred over its parent; none keeps it.
    using Placement = std::function<std::optional<QPoint>(const QRect &geometry)>;

    explicit NVVaultSaveDialog(QWidget *parent);

    void setValidator(Validator validate) { m_validate = std::move(validate); }
    void setPlacement(Placement placement) { m_placement = std::move(placement); }
    // A plain-text message below the name field; object name "messageLabel".
    void setMessage(const QString &message);
    QLabel *messageLabel() const { return m_message; }

    // Limits the choice to paths whose text begins with `root`: other places are shown disabled and refused.
    // Empty allows every place.
    void setRestrictedRoot(const QString &root);
    QString restrictedRoot() const { return m_root; }
    bool isPathAllowed(const QString &path) const;

    // When set, a name of a vault bundle that already exists is taken at once, without entering it and
    // without a replace question.
    void setAcceptsExistingVault(bool accepts) { m_acceptsExistingVault = accepts; }

    // `path` with the vault extension ".qvault" added unless it already ends with it.
    static QString vaultPathForChosenPath(const QString &path);
    // The chosen vault path once accepted; none before or after a cancel.
    std::optional<QString> chosenVaultPath() const;

    // ---- the primary vault's place, shared by the first-run set-up and the preferences window ----
    static constexpr char kSaveOnOtherVolumeErrorDomain[] = "com.zorvane.Nivello2.SaveDefaultVaultOnExternalDrive";
    static constexpr qint64 kSaveOnOtherVolumeErrorCode = 10050;
    // The primary vault lives on the start-up volume: a place on another volume is refused with the one message
    // the dialog shows; none for a place that may be taken.
    static std::optional<platform::Error> primaryVaultLocationError(
        const QString &path, platform::VolumeService &volumes);
    // A dialog set up for the primary vault: the message, the start folder (Documents where the desktop names
    // one, else home), `presetName` in the name field, and the refusal of other volumes. Not yet shown.
    static NVVaultSaveDialog *makePrimaryVaultDialog(
        QWidget *parent, const QString &presetName, platform::VolumeService &volumes);

    void accept() override;
    void setVisible(bool visible) override;

private:
    Validator m_validate;
    Placement m_placement;
    QLabel *m_message = nullptr;
    QString m_root;
    bool m_acceptsExistingVault = false;
};

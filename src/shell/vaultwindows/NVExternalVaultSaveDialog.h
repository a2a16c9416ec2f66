#pragma once

#include <QString>

#include <optional>

// Asks where on one volume a new vault bundle goes: a modal save dialog that starts in the volume's root
// folder, proposes "<volume folder name>.qvault" and allows only places inside the volume. Typing the name
// of a vault bundle that already exists there answers that bundle at once, without a replace question, so
// that the caller opens it instead of making a new one. Main thread only.
class NVExternalVaultSaveDialog
{
public:
    // `volumeName` names the proposed bundle only when the volume's folder has no name of its own ("/").
    explicit NVExternalVaultSaveDialog(const QString &volumePath, const QString &volumeName = QString());

    QString volumeURL() const { return m_volumePath; }
    void setVolumeURL(const QString &volumePath) { m_volumePath = volumePath; }

    // Runs the dialog modally: the chosen bundle path, none on cancel.
    std::optional<QString> askExternalVaultURL();

    // Whether `path` lies inside the volume: the volume's folder itself or a place below it. A sibling folder
    // whose name merely begins with the volume's name lies on another volume and is refused.
    bool panelValidateURL(const QString &path) const;
    // The proposed bundle name.
    QString proposedName() const;

private:
    QString m_volumePath;
    QString m_volumeName;
};

/*
 * Asks for the place of a vault bundle on one volume and answers with a path inside it or with
 * none. The volume's path, stripped of trailing slashes when the object is made, supplies the
 * proposed name, the start folder and the limit on the choice. The dialog enforces that limit
 * while it is open, and the answer is checked once more before it is returned.
 */
#include "shell/vaultwindows/NVExternalVaultSaveDialog.h"

#include "foundation/NVStringAdditions.h"
#include "platform/system/StringTable.h"
#include "shell/AutomationLog.h"
#include "shell/vaultwindows/NVVaultSaveDialog.h"
#include "vault/NVVaultConstants.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

NVExternalVaultSaveDialog::NVExternalVaultSaveDialog(const QString &volumePath, const QString &volumeName)
    : m_volumePath(NVString::withoutTrailingSlashes(volumePath))
    , m_volumeName(volumeName)
{ }

QString NVExternalVaultSaveDialog::proposedName() const
{
    // "/media/Backup" gives "Backup.qvault". The last part of "/" is empty, so there the volume's
    // name is used.
    QString name = QFileInfo(m_volumePath).fileName();
    if (name.isEmpty())
        name = m_volumeName;
    return name + QLatin1Char('.') + QLatin1String(kNVVaultExtension);
}

bool NVExternalVaultSaveDialog::panelValidateURL(const QString &path) const
{
    if (m_volumePath.isEmpty())
        return false;
    // The root already ends in a slash; adding another would ask for paths that begin with "//"
    // and refuse ordinary ones.
    if (m_volumePath == QLatin1String("/"))
        return path.startsWith(m_volumePath);
    return path == m_volumePath || path.startsWith(m_volumePath + QLatin1Char('/'));
}

std::optional<QString> NVExternalVaultSaveDialog::askExternalVaultURL()
{
    NVVaultSaveDialog dialog(nullptr);
    dialog.setObjectName(QStringLiteral("ExternalVaultSaveDialog"));
    dialog.setWindowTitle(platform::localizedString(QStringLiteral("External Vault Path")));
    dialog.setMessage(platform::localizedString(QStringLiteral("Please choose path for external vault")));
    dialog.setWindowModality(Qt::ApplicationModal);
    // The volume's own folder: a sibling whose name begins with the same text is another volume.
    dialog.setRestrictedRoot(m_volumePath == QLatin1String("/") ? m_volumePath : m_volumePath + QLatin1Char('/'));
    dialog.setAcceptsExistingVault(true);
    dialog.setDirectory(m_volumePath);
    dialog.selectFile(proposedName());
    // Runs once exec() has started its event loop, so the window is reported when it is on screen.
    QTimer::singleShot(0, &dialog, [&dialog] { AutomationLog::windowShown(dialog.objectName(), &dialog); });
    const int code = dialog.exec();
    // Read before the folder is reset below, so that the reset cannot affect the answer.
    const auto chosen = code == QDialog::Accepted ? dialog.chosenVaultPath() : std::nullopt;
    // Qt keeps the folders its dialog visited in its settings file; a volume's folders stay out of it.
    dialog.setHistory({});
    dialog.setDirectory(QDir::homePath());
    if (!chosen || !panelValidateURL(*chosen))
        return std::nullopt;
    return chosen;
}

/*
 * Turns a name picked in Qt's file dialog into a vault path and decides when the dialog may close.
 * accept() first tests the raw selection against the root, then either takes an existing bundle at
 * once or hands the path with its extension to the validator. A refusal returns without calling a
 * base accept(), which keeps the dialog open. chosenVaultPath() adds the extension through the
 * same helper, so callers get the path the validator saw.
 */
#include "shell/vaultwindows/NVVaultSaveDialog.h"

#include "foundation/WindowAdditions.h"
#include "platform/core/Error.h"
#include "platform/system/StringTable.h"
#include "platform/system/VolumeService.h"
#include "shell/NVAlertManager.h"
#include "shell/ShellDialogParts.h"
#include "vault/NVVaultConstants.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QStandardPaths>

namespace {

QString vaultSuffix()
{
    return QLatin1Char('.') + QLatin1String(kNVVaultExtension);
}

} // namespace

NVVaultSaveDialog::NVVaultSaveDialog(QWidget *parent)
    : QFileDialog(parent)
{
    // Set before the other properties, as Qt asks: the label, message and proxy model below need
    // Qt's own widgets.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setLabelText(QFileDialog::FileName, platform::localizedString(QStringLiteral("Name:")));
    setLabelText(QFileDialog::Accept, platform::localizedString(QStringLiteral("Save Vault")));
    setNameFilter(platform::localizedString(QStringLiteral("Nivello Vault")) + QStringLiteral(" (*.qvault)"));
    setDefaultSuffix(QLatin1String(kNVVaultExtension));
    // Places outside the allowed root are shown disabled.
    setProxyModel(new EnabledPlacesModel([this](const QString &path) { return isPathAllowed(path); }, this));
}

void NVVaultSaveDialog::setMessage(const QString &message)
{
    if (!m_message)
        m_message = addMessageLabel(*this, message);
    else
        m_message->setText(message);
}

void NVVaultSaveDialog::setRestrictedRoot(const QString &root)
{
    m_root = root;
    // The model's predicate reads m_root through isPathAllowed(), so the new root must be stored
    // before the places are judged again.
    if (auto *model = qobject_cast<QSortFilterProxyModel *>(proxyModel()))
        model->invalidate();
}

bool NVVaultSaveDialog::isPathAllowed(const QString &path) const
{
    // A plain prefix of the text, as the volume's own folder is the only thing asked.
    return m_root.isEmpty() || path.startsWith(m_root);
}

QString NVVaultSaveDialog::vaultPathForChosenPath(const QString &path)
{
    // A different suffix is kept: "notes.txt" becomes "notes.txt.qvault", while "notes.qvault"
    // stays as it is.
    return path.endsWith(vaultSuffix()) ? path : path + vaultSuffix();
}

std::optional<platform::Error> NVVaultSaveDialog::primaryVaultLocationError(
    const QString &path, platform::VolumeService &volumes)
{
    if (!volumes.isOnOtherVolume(path))
        return std::nullopt;
    return platform::Error { QString::fromLatin1(kSaveOnOtherVolumeErrorDomain), kSaveOnOtherVolumeErrorCode,
        { { QString::fromLatin1(platform::Error::kDescriptionKey),
            platform::localizedString(QStringLiteral("Primary vault can only be created on your local disk.")) } } };
}

NVVaultSaveDialog *NVVaultSaveDialog::makePrimaryVaultDialog(
    QWidget *parent, const QString &presetName, platform::VolumeService &volumes)
{
    auto *dialog = new NVVaultSaveDialog(parent);
    // The validator holds `volumes` by reference, so the service must outlive the dialog.
    dialog->setValidator([&volumes](const QString &path) { return primaryVaultLocationError(path, volumes); });
    const QString documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).value(0);
    dialog->setDirectory(!documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath());
    dialog->selectFile(presetName);
    dialog->setMessage(
        platform::localizedString(QStringLiteral("Please choose a location for your secure vault.\nA hard to reach "
                                                 "place on your drive is recommended.")));
    return dialog;
}

std::optional<QString> NVVaultSaveDialog::chosenVaultPath() const
{
    const QString chosen = selectedFiles().value(0);
    // A preset name can already be selected before the user confirms, so a selection alone proves
    // nothing; the result must be Accepted too.
    if (result() != QDialog::Accepted || chosen.isEmpty())
        return std::nullopt;
    return vaultPathForChosenPath(chosen);
}

void NVVaultSaveDialog::accept()
{
    const QStringList files = selectedFiles();
    if (files.size() == 1) {
        const QString chosen = files.first();
        const QFileInfo info(chosen);
        if (!isPathAllowed(chosen))
            return;
        // exists() follows links and is false for a dangling one, hence the isSymLink() test.
        // Calling QDialog::accept() directly bypasses QFileDialog's own handling, and this branch
        // returns before the validator is asked.
        if (m_acceptsExistingVault && chosen.endsWith(vaultSuffix()) && (info.exists() || info.isSymLink())) {
            QDialog::accept();
            return;
        }
        // A name of an existing folder opens that folder, as the dialog does on its own.
        if (!info.isDir() && m_validate) {
            if (const auto refusal = m_validate(vaultPathForChosenPath(chosen))) {
                NVAlertManager::presentError(refusal->description());
                return;
            }
        }
    }
    QFileDialog::accept();
}

void NVVaultSaveDialog::setVisible(bool visible)
{
    // Qt sets WA_Moved once a window has an explicit position, so a dialog shown again stays where
    // it was.
    if (visible && !testAttribute(Qt::WA_Moved)) {
        // Large enough to read the list's columns, over the parent or centred on the screen; a window's own
        // placement (the tutorial's, a little lower) then moves it, inside the screen.
        WindowAdditions::placeFileDialog(this, parentWidget());
        // The placement gets the geometry just set above and supplies only the top-left corner;
        // the size is kept.
        if (m_placement && parentWidget() && parentWidget()->isVisible()) {
            if (const auto place = m_placement(geometry()))
                WindowAdditions::placeWindow(this, QRect(*place, size()));
        }
    }
    QFileDialog::setVisible(visible);
}

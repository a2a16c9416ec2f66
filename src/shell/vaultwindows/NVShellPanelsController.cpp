#include "shell/vaultwindows/NVShellPanelsController.h"

#include "foundation/NVStringAdditions.h"
#include "foundation/WindowAdditions.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/system/StringTable.h"
#include "shell/AutomationLog.h"
#include "shell/ShellDialogParts.h"
#include "shell/vaultwindows/NVExternalVaultSaveDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <functional>

namespace {

QString cleaned(const QString &path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

// The nearest existing folder at or above `path`; the home folder when none is given.
QString existingFolder(const QString &path)
{
    QString folder = cleaned(path);
    if (folder.isEmpty())
        return QDir::homePath();
    while (!QFileInfo(folder).isDir() && folder != QLatin1String("/"))
        folder = QFileInfo(folder).absolutePath();
    return folder;
}

// Runs `job` on the main thread; `fallback` when the main loop has ended.
template <typename Job> std::optional<QString> onMainThread(Job job)
{
    if (platform::isMainThread())
        return job();
    std::optional<QString> result;
    if (!platform::runOnMainQueueSync([&] { result = job(); }))
        return std::nullopt;
    return result;
}

// Runs a folder dialog modally: `answer` of the dialog when it was confirmed, none on cancel. The folders it
// visited are forgotten.
std::optional<QString> runFolderDialog(
    QFileDialog &dialog, const QString &name, const std::function<QString(QFileDialog &)> &answer)
{
    dialog.setObjectName(name);
    dialog.setWindowModality(Qt::ApplicationModal);
    WindowAdditions::placeFileDialog(&dialog);
    QTimer::singleShot(0, &dialog, [&dialog] { AutomationLog::windowShown(dialog.objectName(), &dialog); });
    const int code = dialog.exec();
    const QString chosen = code == QDialog::Accepted ? answer(dialog) : QString();
    // Qt stores the folders its dialog visited in its settings file when the dialog goes.
    dialog.setHistory({});
    dialog.setDirectory(QDir::homePath());
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

QString firstSelected(QFileDialog &dialog)
{
    return cleaned(dialog.selectedFiles().value(0));
}

// `path` is the place `allowed` or lies in it.
bool liesIn(const QString &path, const QString &allowed)
{
    return !allowed.isEmpty() && !path.isEmpty() && NVString::isSubpathOf(cleaned(path), allowed);
}

void makeFolderDialog(QFileDialog &dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontResolveSymlinks);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
}

} // namespace

NVGrantPanel::NVGrantPanel(const QString &allowedPath, QWidget *parent)
    : QFileDialog(parent)
    , m_allowedPath(cleaned(allowedPath))
{
    makeFolderDialog(*this);
    // The place and what lies in it are shown as they are (the grant covers them); places outside it are shown
    // disabled. The model may still ask while the dialog's base destructor lays out its views, after this
    // object's own part is gone: it keeps its own copy of the place instead of calling back into the panel.
    setProxyModel(
        new EnabledPlacesModel([allowed = m_allowedPath](const QString &path) { return liesIn(path, allowed); }, this));
    setDirectory(m_allowedPath);
}

bool NVGrantPanel::panelShouldEnableURL(const QString &path) const
{
    return !m_allowedPath.isEmpty() && cleaned(path) == m_allowedPath;
}

bool NVGrantPanel::liesInAllowedPlace(const QString &path) const
{
    return liesIn(path, m_allowedPath);
}

void NVGrantPanel::accept()
{
    // The confirm button grants the place asked about, whether the place itself or a folder in it is selected
    // (or the folder shown, with nothing selected). A choice outside it keeps the panel open, back at the place.
    const QStringList files = selectedFiles();
    if (files.size() != 1 || !liesInAllowedPlace(files.first())) {
        setDirectory(m_allowedPath);
        return;
    }
    QDialog::accept();
}

std::optional<QString> NVShellPanelsController::chooseFolder(const QString &startPath)
{
    return onMainThread([&]() -> std::optional<QString> {
        QFileDialog dialog;
        makeFolderDialog(dialog);
        dialog.setDirectory(existingFolder(startPath));
        return runFolderDialog(dialog, QStringLiteral("FolderPanel"), firstSelected);
    });
}

std::optional<QString> NVShellPanelsController::runGrantPanel(
    const QString &title, const QString &prompt, const QString &message, const QString &allowedPath)
{
    return onMainThread([&]() -> std::optional<QString> {
        NVGrantPanel panel(allowedPath);
        panel.setWindowTitle(title);
        if (!prompt.isEmpty())
            panel.setLabelText(QFileDialog::Accept, prompt);
        if (!message.isEmpty())
            addMessageLabel(panel, message);
        return runFolderDialog(
            panel, QStringLiteral("GrantPanel"), [&panel](QFileDialog &) { return panel.allowedPath(); });
    });
}

std::optional<QString> NVShellPanelsController::askExternalVaultPath(
    const QString &volumePath, const QString &volumeName)
{
    return onMainThread([&]() -> std::optional<QString> {
        NVExternalVaultSaveDialog dialog(volumePath, volumeName);
        return dialog.askExternalVaultURL();
    });
}

#include "shell/NVShellPanelsController.h"

#include "foundation/WindowAdditions.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/system/StringTable.h"
#include "shell/AutomationLog.h"
#include "shell/NVExternalVaultSaveDialog.h"
#include "shell/ShellDialogParts.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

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

// A folder dialog run modally: the chosen folder, none on cancel. The folders it visited are forgotten.
std::optional<QString> runFolderDialog(QFileDialog &dialog, const QString &name)
{
    dialog.setObjectName(name);
    dialog.setWindowModality(Qt::ApplicationModal);
    WindowAdditions::placeFileDialog(&dialog);
    QTimer::singleShot(0, &dialog, [&dialog] { AutomationLog::windowShown(dialog.objectName(), &dialog); });
    const int code = dialog.exec();
    const QString chosen = cleaned(dialog.selectedFiles().value(0));
    // Qt stores the folders its dialog visited in its settings file when the dialog goes.
    dialog.setHistory({});
    dialog.setDirectory(QDir::homePath());
    if (code != QDialog::Accepted || chosen.isEmpty())
        return std::nullopt;
    return chosen;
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
    // The model may still ask while the dialog's base destructor lays out its views, after this object's own
    // part is gone: it keeps its own copy of the place instead of calling back into the panel.
    setProxyModel(new EnabledPlacesModel(
        [allowed = m_allowedPath](const QString &path) { return !allowed.isEmpty() && cleaned(path) == allowed; },
        this));
    setDirectory(m_allowedPath);
}

bool NVGrantPanel::panelShouldEnableURL(const QString &path) const
{
    return !m_allowedPath.isEmpty() && cleaned(path) == m_allowedPath;
}

void NVGrantPanel::accept()
{
    // With nothing selected the folder shown is the one chosen; only the place asked about is taken.
    const QStringList files = selectedFiles();
    if (files.size() != 1 || !panelShouldEnableURL(files.first())) {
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
        return runFolderDialog(dialog, QStringLiteral("FolderPanel"));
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
        return runFolderDialog(panel, QStringLiteral("GrantPanel"));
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

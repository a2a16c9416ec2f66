#pragma once

#include "hiding/NVShellServices.h"

#include <QFileDialog>

// The panels the engine opens, as the running program shows them: Qt's own folder dialog (the same on every
// desktop, and the folders it visits stay out of recent lists), run modally on the main thread. Callers on
// other threads are answered through the main thread.
class NVShellPanelsController final : public NVShellPanels
{
public:
    std::optional<QString> chooseFolder(const QString &startPath) override;
    std::optional<QString> runGrantPanel(
        const QString &title, const QString &prompt, const QString &message, const QString &allowedPath) override;
    std::optional<QString> askExternalVaultPath(const QString &volumePath, const QString &volumeName) override;
};

// The grant panel: a folder dialog opened at the one place it asks about, showing the folders in that place; its
// confirm button confirms that place, whichever folder in it is selected. Places outside it are shown disabled,
// and confirming one keeps the panel open, back at the place.
class NVGrantPanel final : public QFileDialog
{
public:
    NVGrantPanel(const QString &allowedPath, QWidget *parent = nullptr);

    QString allowedPath() const { return m_allowedPath; }
    // Only the place itself is what the panel answers.
    bool panelShouldEnableURL(const QString &path) const;
    // The place or a folder in it: what the confirm button takes as a confirmation of the place.
    bool liesInAllowedPlace(const QString &path) const;

    void accept() override;

private:
    QString m_allowedPath;
};

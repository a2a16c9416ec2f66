#pragma once

#include <QDialog>
#include <QSortFilterProxyModel>

#include <functional>

class QCloseEvent;
class QFileDialog;
class QLabel;

// A dialog that only its controller closes: Escape and the title bar's close button call `cancel`, and the
// window stays until finish().
class ControllerClosedDialog final : public QDialog
{
public:
    explicit ControllerClosedDialog(std::function<void()> cancel);

    void reject() override;
    // Closes the window, ending a modal run.
    void finish();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::function<void()> m_cancel;
    bool m_closing = false;
};

// A file dialog's places with those `enabled` refuses shown disabled, so they can be neither chosen nor
// entered. `enabled` gets the place's full path.
class EnabledPlacesModel final : public QSortFilterProxyModel
{
public:
    EnabledPlacesModel(std::function<bool(const QString &path)> enabled, QObject *parent);

    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::function<bool(const QString &)> m_enabled;
};

// A plain, word-wrapped label ("messageLabel") below the whole of a non-native file dialog.
QLabel *addMessageLabel(QFileDialog &dialog, const QString &message);

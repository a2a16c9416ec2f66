/*
 * Helpers for the shell's dialogs: a dialog that turns closing attempts into a callback until
 * finish() is called, a proxy model that disables refused places, and a message label for file
 * dialogs.
 */
#include "shell/ShellDialogParts.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>

ControllerClosedDialog::ControllerClosedDialog(std::function<void()> cancel)
    : QDialog(nullptr)
    , m_cancel(std::move(cancel))
{ }

void ControllerClosedDialog::reject()
{
    if (m_closing)
        QDialog::reject();
    else
        m_cancel();
}

void ControllerClosedDialog::finish()
{
    // While this is set, a close event or nested reject() raised by the closing goes to QDialog
    // instead of calling m_cancel again.
    m_closing = true;
    QDialog::reject();
    m_closing = false;
}

void ControllerClosedDialog::closeEvent(QCloseEvent *event)
{
    if (m_closing) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    m_cancel();
}

EnabledPlacesModel::EnabledPlacesModel(std::function<bool(const QString &)> enabled, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_enabled(std::move(enabled))
{ }

Qt::ItemFlags EnabledPlacesModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
    const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
    // filePath() takes an index of the source model, hence the mapping. Over another kind of
    // source model the flags pass unchanged.
    if (files && index.isValid() && !m_enabled(files->filePath(mapToSource(index))))
        flags &= ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return flags;
}

QLabel *addMessageLabel(QFileDialog &dialog, const QString &message)
{
    auto *label = new QLabel(message, &dialog);
    label->setObjectName(QStringLiteral("messageLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // rowCount() is the first free row: with rows 0 to 3 it is 4, and the label spans every column
    // there.
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    return label;
}

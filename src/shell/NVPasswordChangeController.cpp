/*
 * Answers null for the password change window, so a caller has to test window() before using it.
 */
#include "shell/NVPasswordChangeController.h"

#include <QWidget>

// Placeholder bodies: the window is being built.

NVPasswordChangeController::NVPasswordChangeController(QObject *parent)
    : QObject(parent)
{
}
NVPasswordChangeController::~NVPasswordChangeController() = default;
QWidget *NVPasswordChangeController::window() { return nullptr; }
void NVPasswordChangeController::showWindow() { }

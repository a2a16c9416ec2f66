/*
 * Answers null for the gate's window and false for vaultIsLoading() whatever was set before, so a
 * caller has to test window() before using it.
 */
#include "shell/NVGateWindowController.h"

#include <QWidget>

// Placeholder bodies: the gate is being built.

NVGateWindowController::NVGateWindowController(QObject *parent)
    : QObject(parent)
{
}
NVGateWindowController::~NVGateWindowController() = default;
QWidget *NVGateWindowController::window() { return nullptr; }
void NVGateWindowController::showWindow() { }
void NVGateWindowController::makePasswordFieldKey() { }
bool NVGateWindowController::vaultIsLoading() const { return false; }
void NVGateWindowController::setVaultIsLoading(bool) { }

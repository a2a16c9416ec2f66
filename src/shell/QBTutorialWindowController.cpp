/*
 * Answers null for the tutorial's window and false for isInTutorialOnlyMode() whatever was set
 * before, so a caller has to test window() before using it.
 */
#include "shell/QBTutorialWindowController.h"

#include <QWidget>

// Placeholder bodies: the tutorial is being built.

QBTutorialWindowController::QBTutorialWindowController(QObject *parent)
    : QObject(parent)
{
}
QBTutorialWindowController::~QBTutorialWindowController() = default;
QWidget *QBTutorialWindowController::window() { return nullptr; }
void QBTutorialWindowController::showWindow() { }
bool QBTutorialWindowController::isInTutorialOnlyMode() const { return false; }
void QBTutorialWindowController::setIsInTutorialOnlyMode(bool) { }

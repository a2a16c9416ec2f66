/*
 * Keeps one process-wide pointer to the live delegate: the constructor stores it, the destructor
 * clears it and sharedDelegate() hands it out without owning the object. The controller getters
 * answer null, so callers have to test them before use.
 */
#include "shell/NVAppDelegate.h"

// Placeholder bodies: the start-up is being built.

namespace {
NVAppDelegate *g_delegate = nullptr;
}

NVAppDelegate::NVAppDelegate()
{
    g_delegate = this;
}

NVAppDelegate::~NVAppDelegate()
{
    // Only the registered delegate clears the pointer: if B was made after A, destroying A leaves
    // B in place.
    if (g_delegate == this)
        g_delegate = nullptr;
}

NVAppDelegate *NVAppDelegate::sharedDelegate()
{
    return g_delegate;
}

void NVAppDelegate::applicationDidFinishLaunching(const QStringList &) { }
unsigned NVAppDelegate::appRunningState() const { return 0; }
void NVAppDelegate::setAppRunningState(unsigned) { }
void NVAppDelegate::showGateWindow() { }
void NVAppDelegate::addStatusBarIconIfEnabled() { }
void NVAppDelegate::statusBarModeChanged(bool) { }
void NVAppDelegate::showNivelloWindow() { }
bool NVAppDelegate::applicationIsRunningModal() const { return false; }
NVGateWindowController *NVAppDelegate::gateWindowController() const { return nullptr; }
QBTutorialWindowController *NVAppDelegate::tutorialWindowController() const { return nullptr; }
NVPasswordChangeController *NVAppDelegate::passwordChangeController() const { return nullptr; }
NVGateOpenAnimator *NVAppDelegate::gateOpenAnimator() { return nullptr; }

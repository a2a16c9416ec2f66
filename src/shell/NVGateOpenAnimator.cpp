#include "shell/NVGateOpenAnimator.h"

// Placeholder bodies: the flip is being built.

NVGateOpenAnimator::NVGateOpenAnimator(QObject *parent)
    : QObject(parent)
{
}
NVGateOpenAnimator::~NVGateOpenAnimator() = default;
void NVGateOpenAnimator::animateOpenFrom(QWidget *, QWidget *) { }
void NVGateOpenAnimator::animateCloseFrom(QWidget *, QWidget *) { }

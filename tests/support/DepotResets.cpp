// Process-wide state of the depot library, put back after every test.
#include "TestSupport.h"

#include "depot/NVDepotDropView.h"

namespace {

const testsupport::ResetHook modalTest([] { NVDepotDropView::setApplicationIsRunningModal(nullptr); });

} // namespace

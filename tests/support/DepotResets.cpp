// Process-wide state of the depot library, put back after every test.
#include "TestSupport.h"

#include "depot/dragdrop/NVDepotDropView.h"
#include "platform/system/FileManagerReveal.h"

namespace {

const testsupport::ResetHook modalTest([] { NVDepotDropView::setApplicationIsRunningModal(nullptr); });
const testsupport::ResetHook fileManager([] { platform::FileManagerReveal::setSharedInstanceForTesting(nullptr); });

} // namespace

#pragma once

#include <QString>

namespace platform {

// The application's identifier: the domain of every error and the D-Bus name stem.
inline constexpr char kApplicationIdentifier[] = "com.zorvane.Nivello2";
inline constexpr char kOrganizationName[] = "Zorvane";
inline constexpr char kApplicationName[] = "Nivello";

// Sets organisation and application name on the running QCoreApplication, which fixes where
// QStandardPaths and QSettings put the application's files. Called by main() and the test main.
void applyApplicationIdentity();

} // namespace platform

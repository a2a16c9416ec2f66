#pragma once

#include <QString>

namespace platform {

// The account the process runs as, read from the password database (not from the environment).
namespace UserAccount {

// The home-directory field of the password database entry of the real user ID; empty when there is none.
// Reads the database on every call.
QString homeFolder();

} // namespace UserAccount

} // namespace platform

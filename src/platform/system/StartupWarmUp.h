#pragma once

// Start-up work that the first window needs but not on the main thread: the font configuration, which the first
// text laid out reads (its files and caches), and the string tables of the window's texts. They are loaded on a
// thread of their own while the main thread claims the instance and starts the delegate.
namespace platform::startupwarmup {

// Starts the thread; on the main thread, once the process's environment no longer changes (the font
// configuration reads it). Once per process; a second call does nothing.
void begin();

// Waits for the thread, if one runs; on the main thread. The first window calls it before its first text.
void finish();

} // namespace platform::startupwarmup

// The console's modes as the program found them, put back on every way out:
// the end of main, a stop by a control event or the window, and a crash.
#pragma once

namespace Platform {

// Remembers the modes of the console behind the standard input, output and
// error, once (later calls keep the first record). Before any mode changes.
void SaveConsoleModes();

// Puts back what SaveConsoleModes found; safe from any thread and any number
// of times, and a no-op where nothing was saved.
void RestoreConsoleModes();

} // namespace Platform

// The console a program started by a double-click or a drop gets of its own,
// and vanishes with when the program ends.
#pragma once

namespace Platform {

// True when the program is alone on its console (no shell started it) and
// its standard input and error are that console.
bool OwnsConsole();

// When OwnsConsole: asks for a key and waits for it, so that the result stays
// on screen until the user has seen it. Otherwise returns at once.
void HoldOwnConsole();

} // namespace Platform

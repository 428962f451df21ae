// The signals that ask the program to end: SIGTERM, SIGINT (a terminal's Ctrl-C) and SIGHUP
// (the end of a session or of its terminal) end it as closing the window does: status 0,
// nothing printed, a running job abandoned. A signal that was ignored when the program started
// stays ignored (a shell's background job ignores SIGINT).
#pragma once

namespace app {

// Installs the handlers and starts the thread that ends the process for them; main calls it
// once, first. Handlers, unlike ignored or blocked signals, do not pass
// to the programs that this one starts.
void endOnSignals();

}  // namespace app

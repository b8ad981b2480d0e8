#pragma once
// The key press that stops a scan: watched only on a terminal at standard input, which is
// put into non-canonical input without echo while watched and restored afterwards, also
// when the process ends by exit(), SIGINT or SIGTERM. Anything else never shows a key.

/// Starts watching for a key press. Does nothing when standard input is not a terminal, or
/// is the controlling terminal of another (foreground) process group.
void beginKeyWatch();
/// True when a key press is waiting; never waits. Always false when not watching.
bool keyPressWaiting();
/// Reads and discards the key press that is waiting, if any.
void discardKeyPress();
/// Stops watching and puts the terminal's settings back as they were.
void endKeyWatch();

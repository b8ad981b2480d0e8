#pragma once
// Console output and the one way to end a run: standard output for progress, standard
// error for notices and errors, and fatalError. Imports nothing of the tool.

/// Formats to standard error (after flushing standard output) and ends with status 1.
[[noreturn]] void fatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Formats to standard error, standard output flushed first.
void printError(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Formats to standard output; a line ending in "\r" is flushed when it is a terminal.
void printOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// When set, receives each fatal message, formatted, after it is written and before the run
/// ends; it may end the process itself (a worker of /all reports the message to its parent).
extern void (*fatalErrorHook)(const char* message);
/// When set, runs once for a fatal error, after its message and before fatalErrorHook: it
/// settles the file being written (base/whole_file.h).
extern void (*fatalCleanupHook)();
/// Ends the run with `status` through the normal exit path (or throws RunEnded, below).
[[noreturn]] void endRun(int status);

#ifdef MOLV_FATAL_THROWS
/// Thrown instead of exiting where the process must survive an ending run (the fuzzer).
struct RunEnded {
  int status;
};
#endif

#pragma once
// The /build command: `molv [/q] /build bank.inst` writes bank.ctl and bank.tbl in the current
// directory, each whole or not at all.

/// Whether the command line `vector` (`count` arguments) asks for /build: the switch stands
/// anywhere before the last argument.
bool buildRequested(int count, char** vector);

/// Runs /build on the command line; returns the exit status.
int runBuild(int count, char** vector);

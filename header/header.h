#pragma once
// The header file writer: a C-initialiser text file (default CONTROL.H) with a banner of
// counts and one block per registry entry, every line ended by CR LF.

/// Writes the header file named by /o (runOptions.headerFileName, default CONTROL.H) from the
/// registry and counters. Never stops the run; a file that cannot be created is reported on
/// standard error. Returns whether the file was written whole.
bool writeHeaderFile();

/// Writes the instrument file named by /inst (when given): every envelope, key map, sound,
/// instrument and bank of the registry as the instrument compiler's source. Never stops the
/// run; a bad name, an N-style bank or a failed write is reported on standard error.
/// Returns whether the file was written whole.
bool writeInstrumentFile();

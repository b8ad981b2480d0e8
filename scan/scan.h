#pragma once
// The offset scanner: walks the whole image in 16-byte steps looking for standard and
// N-style control blocks and sample tables, and keeps the first of each.

/// Sets ctlBase (always non-zero on return) and possibly tblBase; without any control
/// candidate the run ends with a fatal error. A key pressed on a terminal stops the scan.
void scanOffsets();

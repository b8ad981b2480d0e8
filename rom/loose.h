#pragma once
// A loose control block and sample table, kept as two files (bank.ctl, bank.tbl), read as
// one image held in memory: the control block's bytes from offset 0, the table's from
// romImage.tableOrigin on, so the walk and the sample writer read both as they read an image.

#include <cstdint>
#include <string>

/// Which of the two files failed to open.
enum class LooseOpen { Opened, ControlFailed, TableFailed, TooLarge };

/// Opens `control` and `table` as the run's image; the image bears the control file's name
/// in messages, and no output may replace either file. `controlBytes` gets the control
/// file's size.
LooseOpen romOpenLoose(const std::string& control, const std::string& table, int64_t& controlBytes);

/// The offset of the table file in the image of a loose pair whose control file holds
/// `controlBytes`: past it, at a multiple of 16.
int64_t looseTableOrigin(int64_t controlBytes);

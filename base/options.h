#pragma once
// The option lookups over the kept arguments, callable from any folder (the header writer
// looks up /o itself).

#include <cstdint>
#include <string>

#include "base/state.h"

/// Keeps the argument list for the option lookups and switches verbose on.
void storeArguments(int count, char** vector);
/// Position (1 or more) of the first argument that is "/" + name exactly, else 0.
int findOption(const char* name);
/// Whether the option that takes no value is given: its first occurrence is not the last
/// argument, which is always the image's name.
bool switchOption(const char* name);
/// The option's value, unless absent, last, or followed by an argument beginning with "/":
/// then 0 is returned and the field is unchanged. Otherwise returns the option's position.
int stringOption(const char* name, std::string& field);
/// As stringOption; "0x" then hexadecimal, otherwise decimal, both wrapping at 32 bits.
int intOption(const char* name, int32_t& field);
/// As stringOption; a decimal floating-point number, 0 when nothing can be read.
int floatOption(const char* name, double& field);

/// Every option of the command line `vector` (`count` arguments, the program's name first),
/// read once by the lookups above. With `image`, the last argument reads as `image` (an /all
/// worker names the image by its absolute path, and an option whose value is the image's
/// name takes that). Leaves the kept arguments as they were.
RunOptions parseRunOptions(int count, char** vector, const char* image = nullptr);

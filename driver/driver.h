#pragma once
// The run driver: the kept arguments and their option lookups, the run sequence, the bank
// dispatch, the /debug dump, and the one way to stop on an error.

#include <cstdint>
#include <string>

/// Keeps the argument list for the option lookups and switches verbose on.
void storeArguments(int count, char** vector);
/// Position (1 or more) of the first argument that is "/" + name exactly, else 0.
int findOption(const char* name);
/// The option's value, unless absent, last, or followed by an argument beginning with "/":
/// then 0 is returned and the field is unchanged. Otherwise returns the option's position.
int stringOption(const char* name, std::string& field);
/// As stringOption; "0x" then hexadecimal, otherwise decimal, both wrapping at 32 bits.
int intOption(const char* name, int32_t& field);
/// As stringOption; a decimal floating-point number, 0 when nothing can be read.
int floatOption(const char* name, double& field);

/// Formats to standard error (after flushing standard output) and ends with status 1.
[[noreturn]] void fatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Formats to standard error, standard output flushed first.
void printError(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Formats to standard output; a line ending in "\r" is flushed when it is a terminal.
void printOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// The usage text on standard error; ends with status 1.
[[noreturn]] void printUsage();
/// The /debug dump from tblBase to the end of the image; ends with status 1.
[[noreturn]] void hexDump();
/// Bank dispatch at ctlBase by its 16-bit magic; true when a bank was read.
bool readBank();

/// The whole run; returns the exit status (that of closing the image).
int runMolv(int count, char** vector);

#ifdef MOLV_FATAL_THROWS
/// Thrown instead of exiting where the process must survive an ending run (the fuzzer).
struct RunEnded {
  int status;
};
#endif

/*
 * Prints progress to standard output and notices to standard error, and ends the run. The error
 * printers flush standard output first, so that earlier progress text comes out before the
 * message. fatalError formats the whole message into a string, because it is needed twice: for
 * standard error and for fatalErrorHook.
 */
#include "base/messages.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

void endRun(int status) {
#ifdef MOLV_FATAL_THROWS
  throw RunEnded{status};
#else
  std::exit(status);
#endif
}

void (*fatalErrorHook)(const char* message) = nullptr;
void (*fatalCleanupHook)() = nullptr;

void fatalError(const char* format, ...) {
  std::fflush(stdout);
  va_list arguments, measure;
  va_start(arguments, format);
  va_copy(measure, arguments);
  // Measures only. vsnprintf uses up its argument list, hence the copy for this pass; a negative
  // result leaves the message empty.
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  std::vsnprintf(message.data(), message.size() + 1, format, arguments);
  va_end(arguments);
  std::fwrite(message.data(), 1, message.size(), stderr);
  if (fatalCleanupHook) fatalCleanupHook();
  if (fatalErrorHook) fatalErrorHook(message.c_str());
  endRun(1);
}

void printError(const char* format, ...) {
  std::fflush(stdout);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

void printOutput(const char* format, ...) {
  static const bool terminal = isatty(STDOUT_FILENO) != 0;
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  // A progress line ends in "\r"; on a terminal it must show before the next overwrites it.
  if (terminal) {
    // Looks at the format, not the formatted text, so a "\r" that comes from an argument does not
    // cause a flush.
    size_t length = std::char_traits<char>::length(format);
    if (length > 0 && format[length - 1] == '\r') std::fflush(stdout);
  }
}

#include "scan/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace {

// The key press counts only while watching, which needs a terminal at standard input.
bool watching = false;
// The terminal's settings before the watch; put back by every way out.
struct termios savedSettings;
// Set while the terminal holds our settings; read by the signal handler.
volatile sig_atomic_t switched = 0;
// The dispositions of the two signals before the watch, and whether ours replaced them.
struct sigaction savedInterrupt, savedTerminate;
bool handlingInterrupt = false, handlingTerminate = false;

void restoreTerminal() {
  if (switched) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
    switched = 0;
  }
}

// Puts the terminal back, then lets the signal end the process as it would have.
void onEndingSignal(int signalNumber) {
  restoreTerminal();
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);  // delivered with the default action once the handler returns
}

// Installs the handler unless the signal was ignored (a background job under nohup, say).
bool catchSignal(int signalNumber, struct sigaction& saved) {
  if (sigaction(signalNumber, nullptr, &saved) != 0 || saved.sa_handler == SIG_IGN) return false;
  struct sigaction handler = {};
  handler.sa_handler = onEndingSignal;
  sigemptyset(&handler.sa_mask);
  return sigaction(signalNumber, &handler, nullptr) == 0;
}

void releaseSignals() {
  if (handlingInterrupt) sigaction(SIGINT, &savedInterrupt, nullptr);
  if (handlingTerminate) sigaction(SIGTERM, &savedTerminate, nullptr);
  handlingInterrupt = handlingTerminate = false;
}

}  // namespace

void beginKeyWatch() {
  if (watching || !isatty(STDIN_FILENO)) return;
  // Changing or reading our controlling terminal from a background job would stop us.
  pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (foreground != -1 && foreground != getpgrp()) return;
  if (tcgetattr(STDIN_FILENO, &savedSettings) != 0) return;

  static bool exitHookSet = false;
  if (!exitHookSet) exitHookSet = std::atexit(restoreTerminal) == 0;
  handlingInterrupt = catchSignal(SIGINT, savedInterrupt);
  handlingTerminate = catchSignal(SIGTERM, savedTerminate);

  // One key counts at once, without Enter, and is not echoed; reads never wait.
  struct termios keys = savedSettings;
  keys.c_lflag &= ~(ICANON | ECHO);
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  switched = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) {
    switched = 0;
    releaseSignals();
    return;
  }
  watching = true;
}

bool keyPressWaiting() {
  if (!watching) return false;
  struct pollfd input = {STDIN_FILENO, POLLIN, 0};
  return poll(&input, 1, 0) > 0 && (input.revents & POLLIN) != 0;
}

void discardKeyPress() {
  if (!keyPressWaiting()) return;
  // One read takes the whole key, also one that sends several bytes (an arrow key).
  char bytes[64];
  ssize_t ignored = read(STDIN_FILENO, bytes, sizeof bytes);
  (void)ignored;
}

void endKeyWatch() {
  if (!watching) return;
  restoreTerminal();
  releaseSignals();
  watching = false;
}

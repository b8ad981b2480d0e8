#include "rom/mapped.h"

#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

void (*mappedReadTestHook)(const void* begin, size_t length) = nullptr;

namespace {

// A guarded read in progress; guards nest (the innermost is first).
struct Guard {
  uintptr_t begin;
  uintptr_t end;  // rounded up to the page: a mapping's last page reads whole
  sigjmp_buf* resume;
  Guard* outer;
};
Guard* volatile activeGuard = nullptr;

struct sigaction previousAction;
bool handlerInstalled = false;

// Jumps back into the guarded read whose range holds the faulting address. Any other fault
// gets the action that was there before: restored, it runs when the access faults again.
void onBusError(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Guard* guard = activeGuard; guard != nullptr; guard = guard->outer)
    if (address >= guard->begin && address < guard->end) siglongjmp(*guard->resume, 1);
  sigaction(SIGBUS, &previousAction, nullptr);
}

void installHandler() {
  if (handlerInstalled) return;
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  // Not blocked while handled: the jump out does not restore the signal mask.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  handlerInstalled = sigaction(SIGBUS, &action, &previousAction) == 0;
}

// Takes the guard off on every way out (a fatal error that throws, in the fuzz build).
struct GuardScope {
  Guard& guard;
  ~GuardScope() {
    activeGuard = guard.outer;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
};

}  // namespace

bool runGuarded(const void* begin, size_t length, void (*body)(void*), void* context) {
  installHandler();
  if (mappedReadTestHook) mappedReadTestHook(begin, length);
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(begin);
  sigjmp_buf resume;
  Guard guard{start, start + (length + page - 1) / page * page, &resume, activeGuard};
  GuardScope scope{guard};
  // The signal mask is not saved: saving it is a system call, and SIGBUS stays unblocked.
  if (sigsetjmp(resume, 0) != 0) return false;
  activeGuard = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  body(context);
  return true;
}

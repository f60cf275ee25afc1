#include "platform/stop_signal.h"

#include <semaphore.h>
#include <signal.h>

#include <cerrno>

namespace platform {
namespace {

// sem_post is one of the few calls a signal handler may make.
sem_t g_stop;

void OnStopSignal(int) {
  sem_post(&g_stop);
}

}  // namespace

void CatchStopSignals() {
  sem_init(&g_stop, 0, 0);
  struct sigaction action = {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void WaitForStopSignal() {
  // EINTR: another signal's handler ran; only a stop ends the wait.
  while (sem_wait(&g_stop) != 0 && errno == EINTR) {
  }
}

}  // namespace platform

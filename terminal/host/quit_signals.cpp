/*
 * Turns signals into event-loop calls: the handler writes a byte to a pipe, and a notifier on the
 * other end runs onQuit.
 */
#include "terminal/host/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace kvx::term {

namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int) {
  const char c = 'q';
  // write is async-signal-safe, unlike Qt calls; on a full pipe it fails at once instead of
  // blocking.
  [[maybe_unused]] ssize_t r = ::write(g_pipe[1], &c, 1);
}

}  // namespace

void installQuitSignals(std::function<void()> onQuit) {
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* n = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(n, &QSocketNotifier::activated, [onQuit = std::move(onQuit)] {
    char buf[16];
    // Reads until the non-blocking pipe is empty, as leftover bytes would trigger the notifier
    // again.
    while (::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
    onQuit();
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace kvx::term

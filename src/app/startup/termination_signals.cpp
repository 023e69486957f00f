// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/startup/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cerrno>

namespace elvarin::app {
namespace {

// Carries termination signals out of signal context into the Qt event loop through a pipe. The
// pipe is shared by the whole process because a plain signal handler receives no object pointer.
// The handlers are installed last, once the pipe exists and its read end is watched.
int signal_pipe[2] = {-1, -1};
constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

void on_signal(int) {
  // write can change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const char byte = 1;
  (void)!::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> on_session_end, QObject* parent)
    : QObject(parent), on_session_end_(std::move(on_session_end)) {
  // With O_NONBLOCK a full pipe cannot stall the handler, and the draining read returns once the
  // pipe is empty.
  if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::on_readable);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : kSignals) ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int number : kSignals) ::sigaction(number, &action, nullptr);
}

void TerminationSignals::on_readable() {
  char bytes[64];
  // Several signals that arrive before this runs are drained together and cause one callback.
  while (::read(signal_pipe[0], bytes, sizeof(bytes)) > 0) {
  }
  if (on_session_end_) on_session_end_();
}

}  // namespace elvarin::app

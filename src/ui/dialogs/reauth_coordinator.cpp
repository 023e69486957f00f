// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/reauth_coordinator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <any>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

#include "api/wire/two_factor_records.h"
#include "ui/dialogs/step_up_dialog.h"
#include "ui/dialogs/step_up_queue.h"

namespace elvarin::ui::dialogs {
namespace {

constexpr std::chrono::milliseconds kCurrencyTick{100};
// How often a waiting caller looks at the deadline on the injected clock.
constexpr std::chrono::milliseconds kWaitSlice{100};

bool on_gui_thread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// One caller's ask for a proof, from its creation to its return.
struct Request {
  std::shared_ptr<api::ElvarinClient> client;
  std::uint64_t boundary = 0;
  std::chrono::steady_clock::time_point deadline;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> result{false};

  void set_done() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    changed.notify_all();
  }
  bool wait_done_for(std::chrono::milliseconds slice) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, slice, [this] { return done; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

}  // namespace

// Shared by the coordinator, the queued calls and the jobs, so none of them
// outlives what it touches.
struct PasswordReauthCoordinator::State : std::enable_shared_from_this<State> {
  ClientProvider provider;
  std::function<void()> on_reauthenticated;
  const core::MonotonicClock* clock = nullptr;
  std::function<void(PasswordStepUpDialog&)> on_dialog_shown;
  QPointer<QWidget> parent;
  // Receives the queued requests and closes on the GUI thread.
  QPointer<QObject> dispatcher;

  std::atomic<bool> closed{false};
  std::mutex mutex;  // guards the closed flag's setting and `pending`
  std::set<std::shared_ptr<Request>> pending;

  // GUI thread only.
  bool active = false;
  std::function<void()> active_cancel;

  bool current(const Request& request) const noexcept {
    try {
      return !closed.load() && !request.cancelled.load() && clock->now() < request.deadline &&
             provider() == request.client && request.client->credential_boundary() == request.boundary;
    } catch (...) {
      return false;
    }
  }

  void close() noexcept {
    {
      std::lock_guard lock(mutex);
      closed.store(true);
      for (const auto& request : pending) {
        request->cancelled.store(true);
        request->set_done();
      }
    }
    if (on_gui_thread()) {
      if (active_cancel) active_cancel();
      return;
    }
    if (QObject* target = dispatcher.data()) {
      // The last holder may be closing on its way out: the call must not
      // outlive the state it touches.
      QMetaObject::invokeMethod(
          target,
          [weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->active_cancel) self->active_cancel();
          },
          Qt::QueuedConnection);
    }
  }
};

namespace {

using State = PasswordReauthCoordinator::State;

// Runs one request to its end on the GUI thread; always sets `done`.
void run_request(const std::shared_ptr<State>& state, const std::shared_ptr<Request>& request) {
  if (state->active || !state->current(*request)) {
    request->set_done();
    return;
  }
  state->active = true;
  QEventLoop loop;
  QTimer timer;
  QPointer<PasswordStepUpDialog> dialog;
  QPointer<TwoFactorQueue> queue;
  bool result = false;
  auto cancel = [&request, &loop, &dialog] {
    request->cancelled.store(true);
    loop.quit();
    if (!dialog.isNull()) dialog->reject();
  };
  state->active_cancel = cancel;

  try {
    queue = new TwoFactorQueue(request->client, state->parent.data());
    queue->set_on_shutdown(cancel);
    timer.setInterval(kCurrencyTick);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
      if (!state->current(*request)) cancel();
    });
    timer.start();

    std::optional<api::TwoFactorStatus> status;
    bool arrived = false;
    auto read = [state, request, client = queue->client()]() -> std::any {
      if (!state->current(*request)) return std::optional<api::TwoFactorStatus>();
      try {
        return std::optional<api::TwoFactorStatus>(client->two_factor_status(request->boundary));
      } catch (...) {
        return std::optional<api::TwoFactorStatus>();
      }
    };
    // The callbacks see this frame only while it runs: the queue is shut
    // down, dropping every undelivered result, before it returns.
    queue->submit(
        std::move(read),
        [&](std::any answer) {
          if (const auto* read_status = std::any_cast<std::optional<api::TwoFactorStatus>>(&answer)) {
            status = *read_status;
          }
          arrived = true;
          loop.quit();
        },
        [&](const QString&) {
          arrived = true;
          loop.quit();
        });
    if (!arrived && !request->cancelled.load()) loop.exec();

    if (state->current(*request) && status && status->password_step_up) {
      StepUpDialogOptions options;
      options.jobs = queue.data();
      options.jobs_client = queue->client();
      options.clock = state->clock;
      dialog = new PasswordStepUpDialog(request->client, state->parent.data(), std::move(options));
      bool finished = false;
      QObject::connect(dialog.data(), &QDialog::finished, &loop, [&] {
        finished = true;
        loop.quit();
      });
      dialog->open();
      if (state->on_dialog_shown) state->on_dialog_shown(*dialog);
      if (!finished && !request->cancelled.load()) loop.exec();
      if (!finished && !dialog.isNull()) dialog->reject();
      if (!dialog.isNull() && dialog->authenticated() == true && state->current(*request)) {
        if (state->on_reauthenticated) state->on_reauthenticated();
        result = state->current(*request);
      }
    }
  } catch (...) {
    result = false;
  }

  state->active_cancel = nullptr;
  timer.stop();
  delete dialog.data();
  if (!queue.isNull()) {
    queue->set_on_shutdown({});
    queue->shutdown();
  }
  state->active = false;
  request->result.store(result);
  request->set_done();
}

}  // namespace

PasswordReauthCoordinator::PasswordReauthCoordinator(ClientProvider provider, QWidget* parent)
    : PasswordReauthCoordinator(std::move(provider), parent, Options{}) {}

PasswordReauthCoordinator::PasswordReauthCoordinator(ClientProvider provider, QWidget* parent, Options options)
    : state_(std::make_shared<State>()) {
  state_->provider = std::move(provider);
  state_->on_reauthenticated = std::move(options.on_reauthenticated);
  state_->clock = options.clock != nullptr ? options.clock : &core::system_monotonic_clock();
  state_->on_dialog_shown = std::move(options.on_dialog_shown);
  state_->parent = parent;
  auto* dispatcher = new QObject(parent);
  state_->dispatcher = dispatcher;
  // Without its host nothing can show a dialog any more.
  QObject::connect(dispatcher, &QObject::destroyed, [weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) state->close();
  });
}

PasswordReauthCoordinator::~PasswordReauthCoordinator() {
  close();
  // May run on any thread: the GUI-thread object goes through its own loop.
  if (QObject* dispatcher = state_->dispatcher.data(); dispatcher != nullptr) dispatcher->deleteLater();
}

bool PasswordReauthCoordinator::closed() const noexcept { return state_->closed.load(); }

void PasswordReauthCoordinator::close() noexcept { state_->close(); }

bool PasswordReauthCoordinator::reauthenticate() {
  const std::shared_ptr<State> state = state_;
  std::shared_ptr<Request> request;
  try {
    if (state->closed.load() || !state->provider) return false;
    std::shared_ptr<api::ElvarinClient> client = state->provider();
    if (client == nullptr) return false;
    request = std::make_shared<Request>();
    request->boundary = client->credential_boundary();
    request->client = std::move(client);
    request->deadline = state->clock->now() + kReauthTimeout;
    {
      std::lock_guard lock(state->mutex);
      if (state->closed.load()) return false;
      state->pending.insert(request);
    }
  } catch (...) {
    return false;
  }

  bool answer = false;
  try {
    if (on_gui_thread()) {
      run_request(state, request);
    } else {
      QObject* target = state->dispatcher.data();
      const bool posted =
          target != nullptr && QMetaObject::invokeMethod(
                                   target, [state, request] { run_request(state, request); }, Qt::QueuedConnection);
      if (!posted) request->cancelled.store(true);
      bool done = !posted;
      while (!done) {
        done = request->wait_done_for(kWaitSlice);
        if (!done && state->clock->now() >= request->deadline) {
          request->cancelled.store(true);
          break;
        }
      }
    }
    answer = request->result.load() && state->current(*request);
  } catch (...) {
    answer = false;
  }
  std::lock_guard lock(state->mutex);
  state->pending.erase(request);
  return answer;
}

}  // namespace elvarin::ui::dialogs

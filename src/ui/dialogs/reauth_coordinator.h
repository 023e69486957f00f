// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "api/client/client_types.h"
#include "api/client/elvarin_client.h"
#include "core/clock.h"

class QWidget;

namespace elvarin::ui::dialogs {

class PasswordStepUpDialog;

// The longest one request for a proof lives.
inline constexpr std::chrono::seconds kReauthTimeout{300};

// The desktop's fresh-password proof for the backend client: any thread asks
// synchronously; the GUI thread reads the account's two-factor status on a
// two-factor queue and, when a password step-up is possible, shows the
// password step-up dialog. Only one request runs at a time; an overlapping
// one, a closed coordinator, a replaced client or a moved credential
// boundary, a request older than 300 s and every error answer false.
//
// Threads: constructed on the GUI thread. reauthenticate() and close() from
// any thread; a caller off the GUI thread only reads the provider and the
// in-memory boundary, then waits for the GUI thread (at most until the
// request's deadline). The provider is called from every calling thread and
// the queue's, so it must be thread-safe. Shared by every client the host
// builds; the last holder may release it on any thread.
class PasswordReauthCoordinator final : public api::ReauthenticationCoordinator {
 public:
  using ClientProvider = std::function<std::shared_ptr<api::ElvarinClient>()>;

  struct Options {
    // Run on the GUI thread once after each completed proof.
    std::function<void()> on_reauthenticated;
    // The clock of the deadlines; null: the system's monotonic clock.
    const core::MonotonicClock* clock = nullptr;
    // Told of each dialog right after it is shown (a seam for tests).
    std::function<void(PasswordStepUpDialog&)> on_dialog_shown;
  };

  // `parent` parents the dialogs and queues; the coordinator closes itself
  // when it is destroyed.
  PasswordReauthCoordinator(ClientProvider provider, QWidget* parent, Options options);
  PasswordReauthCoordinator(ClientProvider provider, QWidget* parent);
  ~PasswordReauthCoordinator() override;
  PasswordReauthCoordinator(const PasswordReauthCoordinator&) = delete;
  PasswordReauthCoordinator& operator=(const PasswordReauthCoordinator&) = delete;

  // True only after a proof completed in this call while the request stayed
  // current. Never raises.
  bool reauthenticate() override;
  // Refuses every later proof, releases every waiting caller with false and
  // closes the running dialog. Never raises.
  void close() noexcept;
  bool closed() const noexcept;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace elvarin::ui::dialogs

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "api/client/elvarin_client.h"
#include "api/two_factor/two_factor_routes.h"
#include "ui_kit/mutation_queue.h"

class QWidget;

namespace elvarin::ui::dialogs {

// The two-factor routes over one clone of a client, made on first use with
// the interactive time-out and closed by close(). The boundary is read from
// the source client's shared session, an in-memory read.
//
// Thread: the routes and close() on the queue's worker thread;
// credential_boundary() from any thread.
class WorkerClient final : public api::TwoFactorRoutes {
 public:
  // `source` must not be null (core::ValueError).
  explicit WorkerClient(std::shared_ptr<api::ElvarinClient> source);
  ~WorkerClient() override;
  WorkerClient(const WorkerClient&) = delete;
  WorkerClient& operator=(const WorkerClient&) = delete;

  std::uint64_t credential_boundary() const override;
  api::TwoFactorStatus two_factor_status(std::uint64_t boundary) override;
  api::TwoFactorEnrollment start_two_factor_enrollment(std::uint64_t boundary) override;
  void verify_two_factor_enrollment(std::string_view enrollment_id, std::string_view code,
                                    std::uint64_t boundary) override;
  void cancel_two_factor_enrollment(std::uint64_t boundary) override;
  void remove_two_factor(std::uint64_t boundary) override;
  api::PasswordReauthResult reauthenticate(std::string_view password, std::uint64_t boundary) override;
  void complete_reauthentication_mfa(std::string_view challenge_id, std::string_view code,
                                     std::uint64_t boundary) override;

  // Closes and forgets the clone, if any; a later route makes a new one.
  // Errors of the close are ignored.
  void close() noexcept;

 private:
  std::shared_ptr<api::TwoFactorRoutes> routes();

  const std::shared_ptr<api::ElvarinClient> source_;
  std::mutex mutex_;
  std::shared_ptr<api::ElvarinClient> clone_;      // guarded by mutex_
  std::shared_ptr<api::TwoFactorRoutes> adapter_;  // guarded by mutex_
};

// The serial queue of one step-up or two-factor flow, with its own client.
// Parented to the top-level window (or the application) so a host's quit
// sweep over mutation queues finds it; it disposes of itself once its
// worker has finished after shutdown(), so it may outlive the dialog that
// made it. GUI thread.
class TwoFactorQueue final : public MutationQueue {
  Q_OBJECT

 public:
  // The parent is `parent`'s top-level window, else the application's first
  // top-level main window, else the application object.
  TwoFactorQueue(std::shared_ptr<api::ElvarinClient> source, QWidget* parent);

  const std::shared_ptr<WorkerClient>& client() const noexcept { return client_; }
  // Called once at the start of shutdown(); an empty hook clears it.
  void set_on_shutdown(std::function<void()> hook) { on_shutdown_ = std::move(hook); }

 public Q_SLOTS:
  void shutdown() override;

 protected:
  void ensure_started() override;

 protected Q_SLOTS:
  void thread_finished() override;

 private:
  std::shared_ptr<WorkerClient> client_;
  std::function<void()> on_shutdown_;
};

}  // namespace elvarin::ui::dialogs

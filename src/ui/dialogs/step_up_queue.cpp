// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/step_up_queue.h"

#include <QApplication>
#include <QMainWindow>
#include <QThread>
#include <QWidget>

#include "api/client_constants.h"
#include "api/routes/account_client_pipeline.h"
#include "api/routes/two_factor_port_adapter.h"
#include "core/error.h"

namespace elvarin::ui::dialogs {
namespace {

QObject* queue_parent(QWidget* given) {
  QWidget* anchor = given;
  if (anchor == nullptr) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMainWindow*>(top) != nullptr) {
        anchor = top;
        break;
      }
    }
  }
  if (anchor != nullptr) return anchor->window();
  return QCoreApplication::instance();
}

}  // namespace

WorkerClient::WorkerClient(std::shared_ptr<api::ElvarinClient> source) : source_(std::move(source)) {
  if (source_ == nullptr) throw core::ValueError("A client is required.");
}

WorkerClient::~WorkerClient() { close(); }

std::uint64_t WorkerClient::credential_boundary() const { return source_->credential_boundary(); }

std::shared_ptr<api::TwoFactorRoutes> WorkerClient::routes() {
  std::lock_guard lock(mutex_);
  if (adapter_ == nullptr) {
    clone_ = std::make_shared<api::ElvarinClient>(source_->clone_for_thread(api::UI_ACTION_TIMEOUT_SECONDS));
    adapter_ = std::make_shared<api::TwoFactorPortAdapter>(std::make_shared<api::AccountClientPipeline>(clone_));
  }
  return adapter_;
}

void WorkerClient::close() noexcept {
  std::shared_ptr<api::ElvarinClient> clone;
  {
    std::lock_guard lock(mutex_);
    adapter_.reset();
    clone = std::move(clone_);
  }
  if (clone == nullptr) return;
  try {
    clone->close();
  } catch (...) {
  }
}

api::TwoFactorStatus WorkerClient::two_factor_status(std::uint64_t boundary) {
  return routes()->two_factor_status(boundary);
}
api::TwoFactorEnrollment WorkerClient::start_two_factor_enrollment(std::uint64_t boundary) {
  return routes()->start_two_factor_enrollment(boundary);
}
void WorkerClient::verify_two_factor_enrollment(std::string_view enrollment_id, std::string_view code,
                                                std::uint64_t boundary) {
  routes()->verify_two_factor_enrollment(enrollment_id, code, boundary);
}
void WorkerClient::cancel_two_factor_enrollment(std::uint64_t boundary) {
  routes()->cancel_two_factor_enrollment(boundary);
}
void WorkerClient::remove_two_factor(std::uint64_t boundary) { routes()->remove_two_factor(boundary); }
api::PasswordReauthResult WorkerClient::reauthenticate(std::string_view password, std::uint64_t boundary) {
  return routes()->reauthenticate(password, boundary);
}
void WorkerClient::complete_reauthentication_mfa(std::string_view challenge_id, std::string_view code,
                                                 std::uint64_t boundary) {
  routes()->complete_reauthentication_mfa(challenge_id, code, boundary);
}

TwoFactorQueue::TwoFactorQueue(std::shared_ptr<api::ElvarinClient> source, QWidget* parent)
    : MutationQueue(queue_parent(parent)), client_(std::make_shared<WorkerClient>(std::move(source))) {}

void TwoFactorQueue::shutdown() {
  if (shutting_down()) return;
  if (auto hook = std::exchange(on_shutdown_, {})) hook();
  MutationQueue::shutdown();
  // Without a thread nothing will report back: dispose of it now.
  if (thread_handle() == nullptr) deleteLater();
}

void TwoFactorQueue::ensure_started() {
  const bool starting = thread_handle() == nullptr;
  MutationQueue::ensure_started();
  QThread* thread = thread_handle();
  if (!starting || thread == nullptr || worker() == nullptr) return;
  // Direct: the clone was made on the worker thread and is closed there.
  connect(
      worker(), &MutationQueueWorker::finished, worker(), [client = client_] { client->close(); },
      Qt::DirectConnection);
}

void TwoFactorQueue::thread_finished() {
  MutationQueue::thread_finished();
  if (shutting_down()) deleteLater();
}

}  // namespace elvarin::ui::dialogs

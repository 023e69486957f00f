// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/two_factor/two_factor_controller.h"

#include <string>
#include <utility>

#include "api/two_factor/otpauth_uri.h"
#include "api/two_factor/two_factor_copy.h"
#include "api_errors/problem_errors.h"
#include "api_errors/two_factor_errors.h"
#include "core/error.h"
#include "security/zero_buffer.h"

namespace elvarin::api {
namespace {

constexpr std::string_view kFlowEnded = "Two-factor flow ended.";
constexpr std::string_view kOperationParked = "Finish or close the current two-factor confirmation.";
constexpr std::string_view kNoSetupPending = "No authenticator setup is pending.";
constexpr std::string_view kNoPasswordPending = "No password confirmation is pending.";
constexpr std::string_view kNoCodePending = "No authenticator confirmation is pending.";
constexpr std::string_view kNothingParked = "No two-factor operation is pending.";
constexpr std::string_view kNothingToResume = "No authenticated two-factor operation is pending.";
constexpr std::string_view kInvalidSetup = "Invalid authenticator setup response.";

UnauthorizedError flow_ended() { return UnauthorizedError("unauthorized", 401, std::string(kFlowEnded)); }

[[noreturn]] void refuse(std::string_view message) { throw core::RuntimeError(std::string(message)); }

// Wipes the setup answer as it goes, whichever way the operation ends.
class ScrubbedAnswer {
 public:
  ScrubbedAnswer() = default;
  ScrubbedAnswer(const ScrubbedAnswer&) = delete;
  ScrubbedAnswer& operator=(const ScrubbedAnswer&) = delete;
  ~ScrubbedAnswer() { scrub(); }

  std::optional<TwoFactorEnrollment>& get() noexcept { return answer_; }

  void scrub() noexcept {
    if (!answer_) return;
    security::zero_buffer(answer_->enrollment_id);
    security::zero_buffer(answer_->secret);
    security::zero_buffer(answer_->otpauth_uri);
    if (answer_->qr_png) security::zero_buffer(*answer_->qr_png);
    answer_.reset();
  }

 private:
  std::optional<TwoFactorEnrollment> answer_;
};

TwoFactorState state_for(const TwoFactorStatus& status, bool material_held) {
  if (!status.available) return TwoFactorState::unavailable;
  if (status.enabled) return TwoFactorState::on;
  if (material_held) return TwoFactorState::scan;
  if (status.pending) return TwoFactorState::pending;
  return TwoFactorState::off;
}

}  // namespace

TwoFactorController::TwoFactorController(std::shared_ptr<TwoFactorRoutes> client,
                                         std::optional<std::uint64_t> credential_boundary,
                                         Reauthenticated on_reauthenticated)
    : client_(client ? std::move(client) : throw core::ValueError("A two-factor client is required.")),
      boundary_(credential_boundary ? *credential_boundary : client_->credential_boundary()),
      on_reauthenticated_(std::move(on_reauthenticated)) {}

TwoFactorController::~TwoFactorController() = default;

void TwoFactorController::use_client(std::shared_ptr<TwoFactorRoutes> client) {
  if (!client) throw core::ValueError("A two-factor client is required.");
  const std::lock_guard lock(mutex_);
  client_ = std::move(client);
}

std::shared_ptr<TwoFactorRoutes> TwoFactorController::client() const {
  const std::lock_guard lock(mutex_);
  return client_;
}

bool TwoFactorController::current() const {
  // The boundary is read without our lock: the client takes its own.
  const auto routes = client();
  return !cancelled_.load() && routes->credential_boundary() == boundary_;
}

std::shared_ptr<TwoFactorRoutes> TwoFactorController::guard() {
  auto routes = client();
  if (!cancelled_.load() && routes->credential_boundary() == boundary_) return routes;
  close();
  throw flow_ended();
}

// Changes the state unless the flow ended since the last guard; a close()
// that won the race keeps what it cleared.
template <class F>
void TwoFactorController::apply(F&& change) {
  const std::lock_guard lock(mutex_);
  if (cancelled_.load()) throw flow_ended();
  change();
}

std::exception_ptr TwoFactorController::call(const Route& route) {
  const auto routes = guard();
  std::exception_ptr failure;
  try {
    route(*routes, boundary_);
  } catch (...) {
    failure = std::current_exception();
  }
  // A flow that ended meanwhile reports that, not the call's own outcome.
  guard();
  return failure;
}

std::exception_ptr TwoFactorController::read_status(std::optional<TwoFactorStatus>& out) {
  std::optional<TwoFactorStatus> read;
  if (auto failure =
          call([&](TwoFactorRoutes& routes, std::uint64_t boundary) { read = routes.two_factor_status(boundary); })) {
    apply([&] {
      enrollment_.reset();
      status_.reset();
      state_ = TwoFactorState::idle;
    });
    return failure;
  }
  apply([&] {
    status_ = *read;
    if (read->enabled || !read->pending || !read->available) enrollment_.reset();
    state_ = state_for(*read, enrollment_.has_value());
  });
  out = std::move(read);
  return nullptr;
}

TwoFactorStatus TwoFactorController::refresh_status() {
  std::optional<TwoFactorStatus> read;
  if (auto failure = read_status(read)) std::rethrow_exception(failure);
  return *read;
}

void TwoFactorController::reconcile() {
  apply([&] {
    status_.reset();
    state_ = TwoFactorState::idle;
  });
  // Only an ended flow is thrown; a status that cannot be read leaves idle.
  std::optional<TwoFactorStatus> ignored;
  read_status(ignored);
}

void TwoFactorController::run(ParkedOperation operation, bool replay) {
  guard();
  apply([&] {
    if (parked_) refuse(kOperationParked);
    if (operation.operation != Operation::verify) {
      enrollment_.reset();
      status_.reset();
      state_ = TwoFactorState::idle;
    }
  });

  ScrubbedAnswer answer;
  const auto failure = call([&](TwoFactorRoutes& routes, std::uint64_t boundary) {
    switch (operation.operation) {
      case Operation::start:
        answer.get() = routes.start_two_factor_enrollment(boundary);
        return;
      case Operation::verify:
        routes.verify_two_factor_enrollment(operation.enrollment_id.text(), operation.code.text(), boundary);
        return;
      case Operation::cancel:
        routes.cancel_two_factor_enrollment(boundary);
        return;
      case Operation::remove:
        routes.remove_two_factor(boundary);
        return;
    }
  });

  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const StepUpRequiredError&) {
      if (replay) {
        apply([&] { enrollment_.reset(); });
        reconcile();
        throw;
      }
      apply([&] {
        parked_ = std::move(operation);
        state_ = TwoFactorState::password;
      });
      return;
    } catch (const TwoFactorCodeInvalidError&) {
      // The enrolment stays held so the user can type a newer code.
      throw;
    } catch (...) {
      apply([&] { enrollment_.reset(); });
      reconcile();
      throw;
    }
  }

  if (operation.operation == Operation::start) {
    hold_enrollment(*answer.get());
    return;
  }
  apply([&] { enrollment_.reset(); });
  refresh_status();
}

void TwoFactorController::hold_enrollment(TwoFactorEnrollment& answer) {
  if (!otpauth_uri_matches(answer.otpauth_uri, answer.secret)) {
    // Its material is never held (the caller wipes the answer); the
    // server's enrolment is withdrawn.
    const auto cancel_failure =
        call([](TwoFactorRoutes& routes, std::uint64_t boundary) { routes.cancel_two_factor_enrollment(boundary); });
    apply([&] { enrollment_.reset(); });
    reconcile();
    if (cancel_failure) std::rethrow_exception(cancel_failure);
    throw core::ValueError(std::string(kInvalidSetup));
  }

  // The image is drawn here from the address just checked: the server's own
  // image could show a different secret.
  HeldEnrollment held{security::SecureBytes::copy_of(answer.enrollment_id),
                      security::SecureBytes::copy_of(answer.secret), security::SecureBytes::copy_of(answer.otpauth_uri),
                      std::nullopt};
  try {
    held.qr = QrCode::encode(held.otpauth_uri.text());
  } catch (const core::Error&) {
    // No image; the setup key still works.
  }
  apply([&] {
    enrollment_ = std::move(held);
    state_ = TwoFactorState::scan;
  });
}

void TwoFactorController::start() { run(ParkedOperation{Operation::start}, false); }

void TwoFactorController::verify(std::string_view code) {
  guard();
  security::SecureBytes enrollment_id;
  apply([&] {
    if (!enrollment_) refuse(kNoSetupPending);
    enrollment_id = enrollment_->enrollment_id.clone();
  });
  run(ParkedOperation{Operation::verify, std::move(enrollment_id), security::SecureBytes::copy_of(code)}, false);
}

void TwoFactorController::cancel() {
  guard();
  apply([&] {
    parked_.reset();
    challenge_id_.reset();
  });
  run(ParkedOperation{Operation::cancel}, false);
}

void TwoFactorController::remove() { run(ParkedOperation{Operation::remove}, false); }

PasswordReauthResult TwoFactorController::reauthenticate(std::string_view password, bool defer_replay) {
  guard();
  apply([&] {
    if (state_ != TwoFactorState::password || !parked_) refuse(kNoPasswordPending);
  });
  std::optional<PasswordReauthResult> result;
  if (auto failure = call([&](TwoFactorRoutes& routes, std::uint64_t boundary) {
        result = routes.reauthenticate(password, boundary);
      })) {
    std::rethrow_exception(failure);
  }
  if (result->mfa_required()) {
    auto challenge_id = security::SecureBytes::copy_of(result->challenge->challenge_id);
    apply([&] {
      challenge_id_ = std::move(challenge_id);
      state_ = TwoFactorState::mfa;
    });
    return *result;
  }
  proof_succeeded(defer_replay);
  return *result;
}

void TwoFactorController::complete_reauthentication_mfa(std::string_view code, bool defer_replay) {
  guard();
  security::SecureBytes challenge_id;
  apply([&] {
    if (state_ != TwoFactorState::mfa || !challenge_id_) refuse(kNoCodePending);
    challenge_id = challenge_id_->clone();
  });
  if (auto failure = call([&](TwoFactorRoutes& routes, std::uint64_t boundary) {
        routes.complete_reauthentication_mfa(challenge_id.text(), code, boundary);
      })) {
    std::rethrow_exception(failure);
  }
  proof_succeeded(defer_replay);
}

void TwoFactorController::proof_succeeded(bool defer_replay) {
  guard();
  apply([&] {
    challenge_id_.reset();
    if (!parked_) refuse(kNothingParked);
    state_ = TwoFactorState::idle;
  });
  if (on_reauthenticated_) on_reauthenticated_();
  guard();
  if (!defer_replay) resume();
}

void TwoFactorController::restart_password() {
  guard();
  apply([&] {
    challenge_id_.reset();
    if (!parked_) refuse(kNoPasswordPending);
    state_ = TwoFactorState::password;
  });
}

void TwoFactorController::resume() {
  guard();
  std::optional<ParkedOperation> operation;
  apply([&] {
    if (state_ != TwoFactorState::idle || !parked_) refuse(kNothingToResume);
    operation = std::move(parked_);
    parked_.reset();
  });
  run(std::move(*operation), true);
}

std::optional<security::SecureBytes> TwoFactorController::secret() const {
  if (!current()) return std::nullopt;
  const std::lock_guard lock(mutex_);
  if (cancelled_.load() || !enrollment_) return std::nullopt;
  return enrollment_->secret.clone();
}

std::optional<security::SecureBytes> TwoFactorController::otpauth_uri() const {
  if (!current()) return std::nullopt;
  const std::lock_guard lock(mutex_);
  if (cancelled_.load() || !enrollment_) return std::nullopt;
  return enrollment_->otpauth_uri.clone();
}

std::optional<QrCode> TwoFactorController::qr_code() const {
  if (!current()) return std::nullopt;
  const std::lock_guard lock(mutex_);
  if (cancelled_.load() || !enrollment_ || !enrollment_->qr) return std::nullopt;
  return enrollment_->qr->clone();
}

TwoFactorState TwoFactorController::state() const {
  const std::lock_guard lock(mutex_);
  return state_;
}

std::optional<TwoFactorStatus> TwoFactorController::status() const {
  const std::lock_guard lock(mutex_);
  return status_;
}

bool TwoFactorController::has_parked_operation() const {
  const std::lock_guard lock(mutex_);
  return parked_.has_value();
}

void TwoFactorController::close() noexcept {
  const std::lock_guard lock(mutex_);
  cancelled_.store(true);
  enrollment_.reset();
  challenge_id_.reset();
  parked_.reset();
  status_.reset();
  state_ = TwoFactorState::closed;
}

bool TwoFactorController::cleanup_cancelled() {
  const auto routes = client();
  const auto account_changed = [&] { return routes->credential_boundary() != boundary_; };
  // Whether an enrolment is still pending; absent when the read failed.
  const auto read_pending = [&]() -> std::optional<bool> {
    try {
      return routes->two_factor_status(boundary_).pending;
    } catch (...) {
      return std::nullopt;
    }
  };
  // The account that changed is never touched again; a failed read is
  // unsettled so the host tries again.
  if (account_changed()) return true;
  const std::optional<bool> pending = read_pending();
  if (account_changed() || pending == false) return true;
  if (!pending) return false;
  try {
    routes->cancel_two_factor_enrollment(boundary_);
  } catch (...) {
    // Its outcome is uncertain; the status read below tells.
  }
  if (account_changed()) return true;
  const std::optional<bool> still_pending = read_pending();
  return account_changed() || still_pending == false;
}

std::string_view TwoFactorController::unavailable_copy(std::optional<std::string_view> reason) {
  return api::unavailable_copy(reason);
}

}  // namespace elvarin::api

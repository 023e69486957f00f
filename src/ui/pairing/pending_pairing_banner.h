// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pairing/discovery/deny_outcome.h"
#include "pairing/readiness.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace elvarin::ui {

// Shown as they stand, not copy keys.
inline constexpr const char* kPendingReadOnlyMessage = "Read-Only While Protecting";
inline constexpr const char* kPendingEmptyMessage = "No waiting requests were found.";

// The warning above the pages while a new device of this account waits for
// approval. It names no device, code, identifier or count.
class PendingPairingBanner final : public QWidget {
  Q_OBJECT

 public:
  // core::ValueError when an action is missing.
  PendingPairingBanner(std::function<void()> approve, std::function<void()> not_now, std::function<void()> not_me,
                       QWidget* parent = nullptr);

  // Chains header, warning, approve, not now, not me, following.
  void set_tab_order(QWidget* header, QWidget* following);
  // Rewires "This wasn't me" to its confirmation step.
  void set_not_me_action(std::function<void()> action);

  QScrollArea* warning_area() const noexcept { return warning_; }
  QPushButton* approve_button() const noexcept { return approve_; }
  QPushButton* not_now_button() const noexcept { return not_now_; }
  QPushButton* not_me_button() const noexcept { return not_me_; }
  // Whether approve has a row of its own.
  bool stacked() const noexcept { return stacked_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();
  void fit_warning();

  QScrollArea* warning_ = nullptr;
  QGridLayout* buttons_ = nullptr;
  QPushButton* approve_ = nullptr;
  QPushButton* not_now_ = nullptr;
  QPushButton* not_me_ = nullptr;
  QMetaObject::Connection not_me_connection_;
  bool stacked_ = false;
};

// "Stop all waiting requests?", window-modal, Cancel first.
class PendingPairingDenyConfirmation final : public QDialog {
  Q_OBJECT

 public:
  explicit PendingPairingDenyConfirmation(QWidget* window);
  QPushButton* cancel_button() const noexcept { return cancel_; }
  QPushButton* stop_button() const noexcept { return stop_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QPushButton* cancel_ = nullptr;
  QPushButton* stop_ = nullptr;
};

// The result card: what a deny-all did, and the password and two-factor
// offers. Closing it changes no pairing state.
class PendingPairingCard final : public QDialog {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> not_me, retry, deny_retry, reset, two_step;
  };
  // core::ValueError when an action is missing.
  PendingPairingCard(QWidget* window, Actions actions);

  std::uint64_t begin();
  void paint(const std::vector<const char*>& keys, bool result, bool retry, bool busy);
  void update_admission(bool mutations_blocked, bool confirmation_open);
  void outcome(const elvarin::pairing::DenyOutcome& outcome, bool mutations_blocked, bool confirmation_open);
  void show_notice(const QString& text);

  std::uint64_t generation() const noexcept { return generation_; }
  bool result() const noexcept { return result_; }
  bool suspended() const noexcept { return suspended_; }
  void set_suspended(bool suspended) noexcept { suspended_ = suspended; }
  bool reset_pending() const noexcept { return reset_pending_; }
  void set_reset_pending(bool pending) noexcept { reset_pending_ = pending; }

  QLabel* message() const noexcept { return message_; }
  QLabel* admission() const noexcept { return admission_; }
  QLabel* notice() const noexcept { return notice_; }
  QPushButton* not_me_button() const noexcept { return not_me_; }
  QPushButton* retry_button() const noexcept { return retry_; }
  QPushButton* deny_retry_button() const noexcept { return deny_retry_; }
  QPushButton* reset_button() const noexcept { return reset_; }
  QPushButton* two_step_button() const noexcept { return two_step_; }
  QPushButton* done_button() const noexcept { return done_; }

 public Q_SLOTS:
  void done(int result) override;

 private:
  Actions actions_;
  bool result_ = false;
  bool transferred_ = false;
  bool suspended_ = false;
  bool reset_pending_ = false;
  std::uint64_t generation_ = 0;

  QLabel* message_ = nullptr;
  QPushButton* not_me_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* deny_retry_ = nullptr;
  QLabel* admission_ = nullptr;
  QLabel* password_warning_ = nullptr;
  QPushButton* reset_ = nullptr;
  QPushButton* two_step_ = nullptr;
  QLabel* provider_ = nullptr;
  QLabel* notice_ = nullptr;
  QPushButton* done_ = nullptr;
};

// What the banner needs of the window; every member is required.
// What the banner's answers are bound to: the account of record, the
// window's client object and its credential boundary, the signed-in e-mail
// and the protection generation. Any change voids a readiness answer and a
// composition.
struct PendingPairingBoundary {
  std::optional<std::string> account;
  const void* client = nullptr;
  std::optional<std::uint64_t> credential_boundary;
  std::optional<std::string> email;
  std::uint64_t generation = 0;
  bool operator==(const PendingPairingBoundary&) const = default;
};

struct PendingPairingHost {
  // Not locked, the app active, no app lock and no shutdown.
  std::function<bool()> exposed;
  // The protection gate blocks writes; an exception counts as blocked.
  std::function<bool()> mutations_blocked;
  // A pairing page is open, or the controller has a run or job.
  std::function<bool()> pairing_busy;
  // Asks for a readiness snapshot; the answer comes on the GUI thread.
  std::function<void(std::function<void(const elvarin::pairing::PairingReadiness&)>)> readiness;
  std::function<void()> open_approver;
  // Asks for the password-reset mail; answers whether it was sent.
  std::function<void(std::function<void(bool sent)>)> reset_password;
  std::function<void()> two_step;
  // Monotonic seconds, and a uniform number in [0, 1) that spreads the
  // periodic readiness checks 60 to 90 s apart.
  std::function<double()> clock;
  std::function<double()> jitter;
  // Optional: the boundary now, and a request to compose pairing again once
  // it moved (on a later turn: a new composition replaces this binding).
  // None while account work runs, whose end may move it: the refresh then
  // compares nothing, and the first refresh after it compares again.
  std::function<std::optional<PendingPairingBoundary>()> boundary;
  std::function<void()> compose;
};

// The discovery coordinator as the banner drives it; every member required.
struct PendingPairingRequests {
  std::function<bool()> pending;
  std::function<void()> not_now;
  std::function<void()> deny_all;
  // Tells it whether the window is in the foreground and whether locked.
  std::function<void(bool foreground, bool locked)> update;
  // Optional: gives it the account of record again, so it takes up a moved
  // credential fence (nothing when neither changed).
  std::function<void()> rebind;
};

// Refreshes every 500 ms, and on every pending change the composition
// forwards. Decides when the banner shows and runs approve, "Not now", "This wasn't
// me" (after its confirmation) and the password reset. The composition
// forwards the coordinator's pending and denial answers to it.
//
// Thread: GUI thread only.
class PendingPairingBinding final : public QObject {
  Q_OBJECT

 public:
  // core::ValueError when a hook is missing.
  PendingPairingBinding(PendingPairingBanner& banner, QWidget* window, PendingPairingHost host,
                        PendingPairingRequests requests);
  ~PendingPairingBinding() override;

  void refresh();
  void pending_changed();
  void denied(const elvarin::pairing::DenyOutcome& outcome);
  void approve();
  void not_now();
  void request_deny();
  void deny();
  void reset_password();
  void two_step();
  void stop();

  PendingPairingCard* card() const noexcept { return card_; }
  PendingPairingDenyConfirmation* confirmation() const noexcept { return confirmation_; }

 private:
  bool exposed() const;
  bool mutations_blocked() const;
  void paint_banner();
  void request_readiness(std::function<void(const elvarin::pairing::PairingReadiness&)> then = {});
  PendingPairingCard& show_card();
  bool presentation_current(std::uint64_t generation) const;
  void close_confirmation();

  QPointer<PendingPairingBanner> banner_;
  QPointer<QWidget> window_;
  PendingPairingHost host_;
  PendingPairingRequests requests_;
  QPointer<PendingPairingCard> card_;
  QPointer<PendingPairingDenyConfirmation> confirmation_;
  std::optional<elvarin::pairing::PairingReadiness> snapshot_;
  std::uint64_t request_ = 0;
  double next_check_ = 0.0;
  bool checking_ = false;
  bool was_exposed_ = false;
  bool exposure_told_ = false;
  bool was_permitted_ = false;
  bool was_pending_ = false;
  bool check_due_ = false;
  bool stopped_ = false;
  std::optional<PendingPairingBoundary> observed_;
  std::optional<std::uint64_t> denial_;
  std::function<void(const elvarin::pairing::PairingReadiness&)> waiting_approval_;
  QTimer timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace elvarin::ui

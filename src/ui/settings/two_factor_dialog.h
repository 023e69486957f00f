// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/client/elvarin_client.h"
#include "api/two_factor/two_factor_controller.h"
#include "core/clock.h"
#include "ui/settings/settings_ports.h"
#include "ui/settings/two_factor_support.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace elvarin::ui::dialogs {
class PasswordStepUpDialog;
}  // namespace elvarin::ui::dialogs

namespace elvarin::ui::settings {

class SetupKeyArea;
class SetupQrArea;

// The MIME type clipboard managers read to keep an entry out of history.
inline constexpr char kPasswordManagerHint[] = "x-kde-passwordManagerHint";
// How long a copied setup key stays on the clipboard.
inline constexpr std::chrono::milliseconds kClipboardClearDelay{60000};

class TwoFactorDialog;

// What the dialog needs besides its client; absent members fall back to the
// widget boxes, QTimer, the system clock and the dialog's own password
// step-up shown modally.
struct TwoFactorDialogPorts {
  SettingsPrompts* prompts = nullptr;
  TickerFactory* tickers = nullptr;
  const core::MonotonicClock* clock = nullptr;
  // The password step-up over the dialog's client, controller and queue;
  // true once a proof was given. Absent: password_step_up().
  std::function<bool(TwoFactorDialog&)> step_up;
  // Runs the step-up dialog password_step_up() shows; absent: authenticate().
  std::function<std::optional<bool>(dialogs::PasswordStepUpDialog&)> run_step_up;
};

// Turns authenticator-app two-factor sign-in on and off. The setup key and
// QR code are painted from the controller, never held as widget text; the
// code field empties when the window loses focus; a copied key is marked
// secret for clipboard managers and cleared after a minute; an enrolment
// left pending is cancelled on the server after the dialog closed, by a
// clean-up that lives on the dialog's queue; a key still on the clipboard
// when the dialog closes is cleared then. GUI thread.
class TwoFactorDialog final : public QDialog {
  Q_OBJECT

 public:
  TwoFactorDialog(std::shared_ptr<api::ElvarinClient> client, QWidget* parent = nullptr,
                  TwoFactorDialogPorts ports = {});
  ~TwoFactorDialog() override;

  // What a password step-up shares with the dialog.
  const std::shared_ptr<api::ElvarinClient>& client() const noexcept { return client_; }
  const std::shared_ptr<api::TwoFactorController>& controller() const noexcept { return controller_; }
  TwoFactorQueue* jobs() const noexcept { return jobs_.data(); }
  bool closed() const noexcept { return closed_; }
  bool busy() const noexcept { return busy_; }

  // Whether every exclusion mark could be attached to the copied key.
  bool copy_setup_key(const QByteArray& key);
  // The 100 ms check: closes the dialog once the client's boundary moved.
  void check_boundary();
  // The password step-up in controller mode over this dialog's client,
  // controller and queue; true once a proof was given. Closing this dialog
  // closes it as cancelled.
  bool password_step_up();
  // The step-up dialog while one is open, else null.
  dialogs::PasswordStepUpDialog* open_step_up() const;

  QLabel* body() const noexcept { return body_; }
  QLabel* status_line() const noexcept { return status_; }
  QLineEdit* code() const noexcept { return code_; }
  QPushButton* primary() const noexcept { return primary_; }
  QPushButton* cancel_setup() const noexcept { return cancel_setup_; }
  QPushButton* copy_button() const noexcept { return copy_; }
  QWidget* qr_area() const;
  QWidget* key_area() const;
  QLabel* manual_key_line() const noexcept { return manual_key_; }
  QLabel* lost_access() const noexcept { return lost_access_; }
  QLabel* expiry_line() const noexcept { return expires_; }

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  enum class Op { refresh_status, start, verify, cancel, remove, resume };

  void render();
  void primary_pressed();
  void run(Op op, std::string code = {});
  void finished(Op op, const std::optional<FlowFailure>& failure);
  void copy_pressed();
  void clear_clipboard_if_ours();
  void fit_size();

  std::shared_ptr<api::ElvarinClient> client_;
  std::uint64_t boundary_;
  TwoFactorDialogPorts ports_;
  std::unique_ptr<SettingsPrompts> own_prompts_;
  QPointer<TwoFactorQueue> jobs_;
  std::shared_ptr<api::TwoFactorController> controller_;
  bool closed_ = false;
  bool busy_ = false;
  std::unique_ptr<Ticker> boundary_timer_;
  std::unique_ptr<Ticker> clipboard_timer_;
  QByteArray copied_digest_;
  QPointer<dialogs::PasswordStepUpDialog> step_up_;

  QScrollArea* scroll_;
  QWidget* content_;
  QLabel* body_;
  SetupQrArea* qr_;
  QLabel* manual_key_;
  SetupKeyArea* key_;
  QPushButton* copy_;
  QLabel* expires_;
  QLabel* confirm_;
  QLineEdit* code_;
  QLabel* status_;
  QPushButton* primary_;
  QPushButton* cancel_setup_;
  QLabel* lost_access_;
  QPushButton* close_;
};

// Cancels an enrolment left pending once its dialog closed: after anything
// still queued, again every second while the account is current and the
// server cannot be reached, for at most ten minutes; then shuts the queue
// down. A child of the queue, so it outlives the dialog. GUI thread.
class PendingEnrolmentCleanup final : public QObject {
 public:
  PendingEnrolmentCleanup(TwoFactorQueue* queue, std::shared_ptr<api::TwoFactorController> controller,
                          TickerFactory& tickers, const core::MonotonicClock& clock);
  void attempt();

 private:
  void settled(bool done);

  QPointer<TwoFactorQueue> queue_;
  std::shared_ptr<api::TwoFactorController> controller_;
  const core::MonotonicClock& clock_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::unique_ptr<Ticker> retry_;
};

}  // namespace elvarin::ui::settings

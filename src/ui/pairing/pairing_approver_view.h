// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pairing/approver/approver_gate.h"
#include "pairing/approver/approver_records.h"
#include "ui/pairing/pairing_page_parts.h"
#include "ui/pairing/pairing_page_sources.h"

class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QPushButton;
class QScrollArea;

namespace elvarin::security {
class CancelFlag;
}

namespace elvarin::ui {

class ContrastWatch;
class NoticeLabel;
class TypedField;

// Finds the waiting device for a typed code off the GUI thread and answers
// there: a gate failure, or whether the runner started the page's run.
using PairingDiscoverResult = std::variant<elvarin::pairing::ApproverGateFailure, bool>;
using PairingDiscoverRunner =
    std::function<void(const QString& code, std::function<void(const PairingDiscoverResult&)> done)>;
// Runs the presence gate for one confirmation off the GUI thread and
// answers there with a one-use token or a failure.
using PairingAuthorizeRunner =
    std::function<void(const elvarin::pairing::ApproverConfirmation& confirmation, WId window,
                       bool require_reauthentication, std::shared_ptr<security::CancelFlag> cancel,
                       std::function<void(const elvarin::pairing::ApproverGateResult&)> done)>;

// The approving device's pairing page: the typed code, the four-group
// fingerprint, the typed confirmation word, Give key after a fresh
// presence check, and the receipt. It holds no key material and does no
// I/O: the source runs the ceremony, the two runners find the device and
// run the gate.
//
// Thread: GUI thread only.
class PairingApproverView final : public QWidget {
  Q_OBJECT

 public:
  // core::ValueError without either runner, the clock or a speech output.
  PairingApproverView(ApproverPairingSource& source, PairingDiscoverRunner discover, PairingAuthorizeRunner authorize,
                      PairingClock clock, std::shared_ptr<PairingSpeech> speech, QWidget* parent = nullptr);
  ~PairingApproverView() override;

  // Gives the page a new run and asks the source to start it.
  bool start_approver(const std::string& account, const elvarin::pairing::RelaySession& discovered);
  void shutdown();
  void session_locked();
  void refresh_countdown();

  bool closed() const noexcept { return closed_; }
  bool terminal() const noexcept { return terminal_; }
  bool busy() const noexcept { return busy_; }
  bool covered() const;
  const QString& presentation_state() const noexcept { return presentation_; }
  const RunIdentity& run_identity() const noexcept { return run_identity_; }
  QString last_announcement() const { return last_announcement_; }

  StageHeader* stage_header() const noexcept { return stage_; }
  QLabel* heading() const noexcept { return heading_; }
  QLabel* body() const noexcept { return body_; }
  QLabel* fingerprint() const noexcept { return fingerprint_; }
  QLabel* compare_body() const noexcept { return compare_body_; }
  QLabel* disclosure() const noexcept { return disclosure_; }
  QLabel* remaining() const noexcept { return remaining_; }
  // Where the countdown stands: beside the caption while comparing.
  bool countdown_beside_caption() const;
  NoticeLabel* notice() const noexcept { return notice_; }
  TypedField* code_field() const noexcept { return code_; }
  TypedField* word_field() const noexcept { return word_; }
  QPushButton* find_button() const noexcept { return find_; }
  QPushButton* read_aloud_button() const noexcept { return read_aloud_; }
  QPushButton* give_button() const noexcept { return give_; }
  QPushButton* mismatch_button() const noexcept { return mismatch_; }
  QPushButton* retry_button() const noexcept { return retry_; }
  QPushButton* leave_button() const noexcept { return leave_; }
  QWidget* privacy_cover() const noexcept { return cover_; }

 Q_SIGNALS:
  void back_requested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void paint(const QString& state);
  void paint_stage();
  void arrange(bool compare);
  void reflow_title_row();
  void update_actions();
  void update_cover();
  void apply_fonts();
  void anchor_remaining(std::optional<std::int64_t> seconds);
  void show_notice(const QString& text, const QString& source);
  void clear_notice();
  void interrupt_gate();
  bool window_minimized() const;
  bool give_enabled() const;

  void on_event(const RunIdentity& run, const QString& event, const QVariant& value);
  void on_state(const QString& name);
  void apply_state(const QString& name);
  void on_fingerprint(const QString& value);
  void on_update(const ApproverStatus& status);
  void on_failed(const QString& reason);
  void find_device();
  void give_key();
  void no_match();
  void retry();
  void read_aloud();
  void typed_changed(const QString& text);
  void leave();

  QPointer<ApproverPairingSource> source_;
  PairingDiscoverRunner discover_;
  PairingAuthorizeRunner authorize_;
  PairingClock clock_;
  std::shared_ptr<PairingSpeech> speech_;

  bool closed_ = false;
  bool terminal_ = false;
  bool busy_ = false;
  bool typed_ = false;
  bool inactive_ = false;
  bool reauth_required_ = false;
  RunIdentity run_identity_;
  QString state_;
  QString presentation_;
  std::optional<elvarin::pairing::ApproverConfirmation> confirmation_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<security::CancelFlag> cancel_auth_;
  QString notice_source_;
  std::optional<std::pair<QString, QString>> stage_identity_;
  std::optional<std::int64_t> remaining_seconds_;
  std::optional<double> remaining_deadline_;
  QTimer timer_;
  QString last_announcement_;
  std::vector<QMetaObject::Connection> connections_;
  QPointer<ContrastWatch> contrast_;

  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QHBoxLayout* header_row_ = nullptr;
  QHBoxLayout* give_row_ = nullptr;
  QBoxLayout* title_row_ = nullptr;
  QVBoxLayout* card_body_ = nullptr;
  QFrame* card_ = nullptr;
  StageHeader* stage_ = nullptr;
  QLabel* heading_ = nullptr;
  QLabel* caption_ = nullptr;
  QLabel* fingerprint_ = nullptr;
  QLabel* compare_body_ = nullptr;
  QLabel* body_ = nullptr;
  QPushButton* read_aloud_ = nullptr;
  QLabel* safety_ = nullptr;
  TypedField* code_ = nullptr;
  QLabel* disclosure_ = nullptr;
  TypedField* word_ = nullptr;
  NoticeLabel* notice_ = nullptr;
  QPushButton* find_ = nullptr;
  QPushButton* give_ = nullptr;
  QPushButton* mismatch_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* leave_ = nullptr;
  QLabel* remaining_ = nullptr;
  QWidget* cover_ = nullptr;
};

}  // namespace elvarin::ui

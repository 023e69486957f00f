// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ui/pairing/pairing_page_parts.h"
#include "ui/pairing/pairing_page_sources.h"

namespace elvarin::ui::testing {

// A clock only the test moves.
struct ManualClock {
  double now = 500.0;
  PairingClock clock() {
    return [this] { return now; };
  }
};

// A speech output that remembers what it was asked to say.
class RecordingSpeech final : public PairingSpeech {
 public:
  explicit RecordingSpeech(bool present = true) : present(present) {}
  bool available() const override { return present; }
  void speak(const QString& text) override { spoken.push_back(text); }
  bool present;
  std::vector<QString> spoken;
};

// The new device's ceremony driver, played by the test: it emits what the
// test says and records every decision and cancel.
class ScriptedNewDeviceSource final : public NewDevicePairingSource {
 public:
  std::optional<std::string> presentation_state() const override { return presentation; }
  std::optional<std::string> presentation_failure() const override { return failure; }
  bool decision_pending() const override { return pending; }
  ConfirmationResult confirm(bool matches) override {
    decisions.push_back(matches);
    return answer;
  }
  void cancel() override {
    ++cancels;
    if (emit_cancelled_on_cancel) Q_EMIT state_changed(QStringLiteral("cancelled"));
  }

  // Back to a fresh driver for the next case.
  void reset() {
    presentation.reset();
    failure.reset();
    pending = false;
    answer = ConfirmationResult::accepted();
    emit_cancelled_on_cancel = false;
    decisions.clear();
    cancels = 0;
  }

  std::optional<std::string> presentation;
  std::optional<std::string> failure;
  bool pending = false;
  ConfirmationResult answer = ConfirmationResult::accepted();
  bool emit_cancelled_on_cancel = false;
  std::vector<bool> decisions;
  int cancels = 0;
};

// The visible text of a label, empty when hidden.
inline QString shown(const QLabel* label) { return label->isVisibleTo(label->window()) ? label->text() : QString(); }
inline bool visible(const QWidget* widget) { return widget->isVisibleTo(widget->window()); }

// The keyboard order of the given widgets as the focus chain has it.
inline bool tab_order_is(const std::vector<QWidget*>& order) {
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    QWidget* next = order[i]->nextInFocusChain();
    while (next && next != order[i + 1] && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    if (next != order[i + 1]) return false;
  }
  return true;
}

}  // namespace elvarin::ui::testing

namespace elvarin::ui::testing {

// The approving device's ceremony driver, played by the test.
class ScriptedApproverSource final : public ApproverPairingSource {
 public:
  std::optional<elvarin::pairing::ApproverConfirmation> pending_approver_confirmation() override {
    return confirmation;
  }
  bool approver_busy() const override { return busy; }
  bool start_approver(const std::string& account, const elvarin::pairing::RelaySession&,
                      const RunIdentity& run_identity) override {
    started_accounts.push_back(account);
    if (refuse_start) return false;
    run = run_identity;
    return true;
  }
  bool cancel_approver(const RunIdentity& run_identity) override {
    cancelled_runs.push_back(run_identity);
    return true;
  }
  ConfirmationResult mismatch_approver() override {
    ++mismatches;
    return mismatch_answer;
  }
  ConfirmationResult confirm_approver(const elvarin::pairing::ApproverConfirmation&,
                                      const elvarin::pairing::GateTokenHandle& token) override {
    confirmed_tokens.push_back(token);
    return confirm_answer;
  }
  void advance() override { ++advances; }
  void invalidate_gate(const std::string& account) override { invalidated.push_back(account); }

  // The run's events, as the controller sends them.
  void send(const char* name, const QVariant& value = {}) {
    Q_EMIT approver_event(run, QString::fromLatin1(name), value);
  }

  std::optional<elvarin::pairing::ApproverConfirmation> confirmation;
  bool busy = false;
  bool refuse_start = false;
  ConfirmationResult mismatch_answer = ConfirmationResult::queued();
  ConfirmationResult confirm_answer = ConfirmationResult::accepted();
  RunIdentity run;
  std::vector<std::string> started_accounts;
  std::vector<RunIdentity> cancelled_runs;
  std::vector<elvarin::pairing::GateTokenHandle> confirmed_tokens;
  std::vector<std::string> invalidated;
  int mismatches = 0;
  int advances = 0;
};

}  // namespace elvarin::ui::testing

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

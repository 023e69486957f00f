// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/pairing/pairing_page_parts.h"
#include "ui/pairing/pairing_page_sources.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace elvarin::ui {

class ContrastWatch;

// The new device's pairing page: the code to type on the other device, the
// countdown, the three steps, the fingerprint with its two choices and the
// outcome. It renders the source's signals and forwards the person's
// decision; leaving an unfinished ceremony cancels participation.
//
// Thread: GUI thread only.
class PairingView final : public QWidget {
  Q_OBJECT

 public:
  // core::ValueError without a clock or a speech output.
  PairingView(NewDevicePairingSource& source, QString account_label, PairingClock clock,
              std::shared_ptr<PairingSpeech> speech, QWidget* parent = nullptr);
  ~PairingView() override;

  void shutdown();
  void clear_account_content();
  // The host's session-lock notice: covers the page until the app is active.
  void session_locked();
  // The countdown's one-second tick.
  void refresh_countdown();

  bool closed() const noexcept { return closed_; }
  bool terminal() const noexcept { return terminal_; }
  bool covered() const;
  const std::optional<std::string>& presentation_state() const noexcept { return presentation_; }
  // The last step change announced to assistive technology.
  QString last_announcement() const { return last_announcement_; }

  // Widgets, for the host's focus chain and for tests.
  StageHeader* stage_header() const noexcept { return stage_; }
  QLabel* heading() const noexcept { return heading_; }
  QLabel* value() const noexcept { return value_; }
  QLabel* warning() const noexcept { return warning_; }
  QLabel* body() const noexcept { return body_; }
  QLabel* route_note() const noexcept { return route_; }
  QLabel* instruction() const noexcept { return instruction_; }
  QLabel* remaining() const noexcept { return remaining_label_; }
  QPushButton* read_aloud_button() const noexcept { return read_aloud_; }
  QPushButton* match_button() const noexcept { return match_; }
  QPushButton* mismatch_button() const noexcept { return mismatch_; }
  QPushButton* leave_button() const noexcept { return leave_; }
  QWidget* privacy_cover() const noexcept { return cover_; }
  QScrollArea* scroll_area() const noexcept { return scroll_; }
  const QTimer& countdown_timer() const noexcept { return timer_; }

 Q_SIGNALS:
  void back_requested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void attach();
  void detach(bool cancel_participation);
  void paint(const char* prefix, const char* body_key = nullptr);
  void paint_stage();
  void anchor_remaining(std::optional<double> seconds);
  void update_cover();
  void apply_fonts();
  bool window_minimized() const;

  void on_state(const QString& name);
  void on_code(const QString& code);
  void on_fingerprint(const QString& fingerprint);
  void on_failed(const QString& reason);
  void on_installed();
  void on_decision_pending(bool pending);
  void decide(bool matches);
  void read_aloud();
  void leave();
  void show_failure(const QString& reason);

  QPointer<NewDevicePairingSource> source_;
  QString account_label_;
  PairingClock clock_;
  std::shared_ptr<PairingSpeech> speech_;

  bool closed_ = false;
  bool terminal_ = false;
  bool receipt_pending_ = false;
  bool comparing_ = false;
  bool retired_ = false;
  bool inactive_ = false;
  bool temporarily_hidden_ = false;
  bool time_available_ = false;
  std::optional<std::pair<QString, QString>> stage_identity_;
  std::optional<std::string> presentation_;
  std::optional<int> remaining_shown_;
  std::optional<double> deadline_;
  QTimer timer_;
  QString last_announcement_;
  std::vector<QMetaObject::Connection> connections_;
  QPointer<ContrastWatch> contrast_;

  QScrollArea* scroll_ = nullptr;
  StageHeader* stage_ = nullptr;
  QLabel* heading_ = nullptr;
  QLabel* value_ = nullptr;
  QPushButton* read_aloud_ = nullptr;
  QLabel* warning_ = nullptr;
  QLabel* body_ = nullptr;
  QLabel* route_ = nullptr;
  QLabel* instruction_ = nullptr;
  QPushButton* match_ = nullptr;
  QPushButton* mismatch_ = nullptr;
  QLabel* remaining_label_ = nullptr;
  QPushButton* leave_ = nullptr;
  QWidget* cover_ = nullptr;
};

}  // namespace elvarin::ui

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pairing/readiness.h"

class QLabel;
class QPushButton;
class QWidget;

namespace elvarin::ui {

// What an approve-a-device entry asks of the window, resolved when a
// request starts. A missing hook counts as absent.
struct ApproveDeviceHooks {
  // Composes pairing; false when nothing could be composed.
  std::function<bool()> compose;
  // Asks readiness for the account of record; the answer comes on the GUI
  // thread, or never when the account boundary moved meanwhile.
  std::function<void(std::function<void(const elvarin::pairing::PairingReadiness&)>)> readiness;
  std::function<void()> open_approver;
  // The window's side of the boundary a request is made under (binding,
  // device lock, protection generation), compared only.
  std::function<std::string()> window_boundary;
};

// "Add a device" / "Approve a new device": one click composes pairing,
// asks whether this device may approve, then opens the approver page or
// explains in a panel under the button why it cannot. An answer is used
// once and only while the boundary it was asked under holds.
//
// Thread: GUI thread only. A child of the page, whose events it watches.
class ApproveDeviceEntry final : public QObject {
  Q_OBJECT

 public:
  ApproveDeviceEntry(QWidget& page, QPushButton& button, QWidget& panel_parent, std::function<std::string()> account,
                     ApproveDeviceHooks hooks, bool refresh_on_show = false,
                     std::function<bool()> interaction_locked = {});
  ~ApproveDeviceEntry() override;

  void request(bool open_on_success = true);
  void refresh_passively();
  void invalidate();
  void clear_explanation();
  void show_checking();
  // The 100 ms check while a request is pending.
  void check_boundary();
  void update_enabled();
  void explain(elvarin::pairing::PairingEligibility eligibility);

  bool pending() const noexcept { return pending_.has_value(); }
  QWidget* panel() const noexcept { return panel_; }
  QLabel* title() const noexcept { return title_; }
  QLabel* body() const noexcept { return body_; }
  QPushButton* retry_button() const noexcept { return retry_; }
  const QTimer& boundary_timer() const noexcept { return timer_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Token {
    std::uint64_t identity = 0;
    std::string boundary;
    bool open_on_success = true;
  };
  std::string snapshot() const;
  bool page_closed() const;
  bool locked() const;
  void complete(std::uint64_t identity, const elvarin::pairing::PairingReadiness& readiness);
  void fail(std::uint64_t identity);

  QPointer<QWidget> page_;
  QPointer<QPushButton> button_;
  std::function<std::string()> account_;
  ApproveDeviceHooks hooks_;
  bool refresh_on_show_ = false;
  std::function<bool()> interaction_locked_;
  std::optional<Token> pending_;
  std::uint64_t next_identity_ = 0;
  QTimer timer_;
  QWidget* panel_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* body_ = nullptr;
  QPushButton* retry_ = nullptr;
};

}  // namespace elvarin::ui

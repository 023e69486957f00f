// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPointer>
#include <optional>

#include "ui/window/main_window.h"
#include "ui/window/protection/protection_parts.h"

namespace elvarin::ui {

// The protection gate of a desktop that cannot yet check a protected
// account here: signed out or a plaintext account of record is open; any
// other account (a protected one, or one whose mode is not read yet) stays
// held on a page that says its protection is being checked, and nothing
// may change. GUI thread.
class HeldProtectionGate final : public ProtectionGatePart {
 public:
  void attach(MainWindow& window, ProtectionParts& parts) override;
  bool gate_open() override;
  void refresh() override;
  int ensure_page(MainWindow& window) override;
  void retry() override;
  bool mutations_blocked() override { return !gate_open(); }
  bool sealing_refusal_latched() override { return false; }
  void reset_key_status() override {}
  void cover_words() override {}
  // No protection model here: no restore screen blocks.
  bool restore_gate_for(const ProtectionOwner&) override { return false; }
  // No words page here: nothing is revealed.
  bool words_reveal_ready() override { return false; }
  void paint_words_reveal_failed(bool) override {}
  void paint_words_hidden() override {}
  void reveal_authorized(std::shared_ptr<const RevealToken>) override {}

  // The page's index, or -1 before it is built.
  int protection_page() const noexcept { return page_index_; }

 private:
  QPointer<MainWindow> window_;
  QPointer<QWidget> page_;
  int page_index_ = -1;
  std::optional<bool> last_open_;
};

}  // namespace elvarin::ui

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPointer>
#include <memory>
#include <optional>

#include "ui/window/protection/protection_gate.h"

namespace elvarin::ui {

// The program's protection gate while protected accounts cannot yet have
// their meetings processed here: an account the server reads as plaintext,
// with no protection requirement latched, is open and is not offered
// first-run protection; every other account (one the server asks to
// protect, a sealing or sealed one, one whose mode is not read yet) goes
// through the full gate. GUI thread.
class PlaintextOpenGate final : public ProtectionGatePart {
 public:
  explicit PlaintextOpenGate(std::unique_ptr<ProtectionGate> gate);

  void attach(MainWindow& window, ProtectionParts& parts) override;
  bool gate_open() override { return open_plaintext() || gate_->gate_open(); }
  void refresh() override;
  int ensure_page(MainWindow& window) override { return gate_->ensure_page(window); }
  void retry() override;
  bool mutations_blocked() override { return !open_plaintext() && gate_->mutations_blocked(); }
  bool sealing_refusal_latched() override { return gate_->sealing_refusal_latched(); }
  void reset_key_status() override { gate_->reset_key_status(); }
  void cover_words() override { gate_->cover_words(); }
  void uncover_words() override { gate_->uncover_words(); }
  void bind_client(api::ElvarinClient& client) override { gate_->bind_client(client); }
  void key_status_settled(const std::string& account_or_empty, std::uint64_t flight) override;
  void clear_account_content() override;
  void detach() override { gate_->detach(); }
  bool restore_gate_for(const ProtectionOwner& owner) override { return gate_->restore_gate_for(owner); }
  bool words_reveal_ready() override { return gate_->words_reveal_ready(); }
  void paint_words_reveal_failed(bool managed_gate) override { gate_->paint_words_reveal_failed(managed_gate); }
  void paint_words_hidden() override { gate_->paint_words_hidden(); }
  void reveal_authorized(std::shared_ptr<const RevealToken> token) override {
    gate_->reveal_authorized(std::move(token));
  }

  ProtectionGate& gate() noexcept { return *gate_; }

 private:
  // Plaintext on a floor a read (or the durable latch) gave, for the
  // account of record, and nothing latched that asks to protect it.
  bool open_plaintext();

  std::unique_ptr<ProtectionGate> gate_;
  QPointer<MainWindow> window_;
  std::optional<bool> last_open_;
};

}  // namespace elvarin::ui

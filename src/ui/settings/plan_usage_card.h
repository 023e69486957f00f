// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/wire/billing_state.h"
#include "settings_logic/card_binding.h"
#include "settings_logic/plan_card.h"
#include "ui_kit/widgets/layout_widgets.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace elvarin::ui {
class MutationQueue;
}  // namespace elvarin::ui

namespace elvarin::ui::settings {

class SettingsPrompts;

// Logged when a hosted link fails its check; the link itself never is.
inline constexpr char kRejectedLinkWarning[] = "Billing URL validation rejected a hosted link";

// What the card reads of the page that holds it. GUI thread.
class PlanCardSource {
 public:
  virtual ~PlanCardSource() = default;
  virtual std::string auth_email() const = 0;
  // The page's client; null without one.
  virtual std::shared_ptr<api::ElvarinClient> card_client() = 0;
  virtual std::uint64_t account_content_epoch() const = 0;
  virtual MutationQueue& mutation_queue() = 0;
  virtual SettingsPrompts& prompts() = 0;
};

// The Plan & Usage card: the billing snapshot's plan, usage meter and notes,
// and the buttons that open a hosted checkout or the portal. Every read and
// link request is bound to the account it started for and dropped once the
// generation, e-mail, credential boundary or content epoch moved; the
// browser opens on the GUI thread only after that check held once more.
// GUI thread; its jobs run on the page's mutation queue.
class PlanUsageCard : public SectionCard {
  Q_OBJECT

 public:
  PlanUsageCard(PlanCardSource& source, QWidget* parent = nullptr);
  ~PlanUsageCard() override;

  void refresh(const QString& message = {});
  void clear();
  void set_billing(const std::optional<api::BillingState>& snapshot);
  void open_billing(const std::string& kind, const std::string& plan_key = {});
  std::string deletion_copy();

  std::optional<settings_logic::CardBinding> account_binding();
  const std::optional<settings_logic::CardBinding>& binding() const noexcept { return binding_; }
  bool loading() const noexcept { return loading_; }
  bool busy() const noexcept { return busy_; }
  const std::optional<api::BillingState>& billing() const noexcept { return billing_; }

  // The card's parts, read by tests and the window's plan reveal.
  QLabel* row(const std::string& key) const;
  QProgressBar* meter() const noexcept { return meter_; }
  QLabel* caption() const noexcept { return caption_; }
  const std::vector<QPushButton*>& buttons() const noexcept { return buttons_; }
  QWidget* controls() const noexcept { return controls_; }

 public Q_SLOTS:
  void application_state_changed(Qt::ApplicationState state);

 private:
  struct LinkAnswer {
    std::string outcome;  // "link" with the checked link, or a final outcome
    std::string link;
  };

  bool is_current(std::uint64_t generation, const settings_logic::CardBinding& binding);
  void apply_billing(std::uint64_t generation, const settings_logic::CardBinding& binding,
                     const std::optional<api::BillingState>& snapshot, const QString& message);
  void apply_link(std::uint64_t generation, const settings_logic::CardBinding& binding, const LinkAnswer& answer);
  void rebuild_controls(const std::vector<settings_logic::CardAction>& actions);
  void set_buttons_enabled(bool enabled);

  PlanCardSource& source_;
  std::map<std::string, QLabel*> rows_;
  QProgressBar* meter_;
  QWidget* controls_;
  QVBoxLayout* controls_layout_;
  QLabel* caption_;
  std::vector<QPushButton*> buttons_;
  std::vector<QLabel*> descriptions_;
  std::vector<settings_logic::CardAction> shown_actions_;

  std::optional<api::BillingState> billing_;
  std::optional<settings_logic::CardBinding> binding_;
  std::uint64_t generation_ = 0;
  // The generation as the queue thread sees it.
  std::shared_ptr<std::atomic<std::uint64_t>> live_generation_;
  bool loading_ = false;
  bool busy_ = false;
  bool reload_on_activation_ = false;
  bool activation_refresh_pending_ = false;
};

}  // namespace elvarin::ui::settings

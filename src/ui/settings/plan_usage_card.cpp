// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/settings/plan_usage_card.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <any>
#include <array>

#include "api/billing/billing_link.h"
#include "api/billing/plan_view.h"
#include "api/routes/account_client_pipeline.h"
#include "api/routes/account_routes.h"
#include "ui/settings/settings_ports.h"
#include "ui/settings/two_factor_support.h"
#include "ui_kit/mutation_queue.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui::settings {
namespace {

constexpr std::array<const char*, 7> kRowKeys = {"plan_label",   "usage_line",      "resets_line",     "grace_line",
                                                 "managed_note", "comp_apple_note", "comp_stripe_note"};

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

const std::string& view_field(const api::PlanView& view, std::string_view key) {
  if (key == "plan_label") return view.plan_label;
  if (key == "usage_line") return view.usage_line;
  if (key == "resets_line") return view.resets_line;
  if (key == "grace_line") return view.grace_line;
  if (key == "managed_note") return view.managed_note;
  if (key == "comp_apple_note") return view.comp_apple_note;
  return view.comp_stripe_note;
}

QLabel* wrapping_label(QWidget* parent) {
  QLabel* label = plain_label({}, parent);
  label->setWordWrap(true);
  label->hide();
  return label;
}

void set_shown_text(QLabel* label, const QString& text) {
  label->setText(text);
  label->setVisible(!text.isEmpty());
}

// Closes a worker's clone however its job ends.
struct CloneCloser {
  std::shared_ptr<api::ElvarinClient> clone;
  ~CloneCloser() {
    try {
      clone->close();
    } catch (...) {
    }
  }
};

}  // namespace

PlanUsageCard::PlanUsageCard(PlanCardSource& source, QWidget* parent)
    : SectionCard(qt(settings_logic::plan_copy("title")), std::nullopt, std::nullopt, parent),
      source_(source),
      live_generation_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
  for (const char* key : kRowKeys) rows_[key] = wrapping_label(this);
  meter_ = new QProgressBar(this);
  meter_->setRange(0, 1000);
  meter_->setValue(0);
  meter_->setTextVisible(false);
  meter_->setAccessibleName(QStringLiteral("Usage"));
  controls_ = new QWidget(this);
  controls_layout_ = new QVBoxLayout(controls_);
  controls_layout_->setContentsMargins(0, 0, 0, 0);
  controls_layout_->setSpacing(8);
  controls_->hide();
  caption_ = wrapping_label(this);
  caption_->setProperty("class", QStringLiteral("caption"));
  body->addWidget(rows_["plan_label"]);
  body->addWidget(meter_);
  for (const char* key : kRowKeys) {
    if (std::string_view(key) != "plan_label") body->addWidget(rows_[key]);
  }
  body->addWidget(controls_);
  body->addWidget(caption_);
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, &PlanUsageCard::application_state_changed);
  }
  hide();
}

PlanUsageCard::~PlanUsageCard() { live_generation_->fetch_add(1); }

QLabel* PlanUsageCard::row(const std::string& key) const {
  const auto found = rows_.find(key);
  return found == rows_.end() ? nullptr : found->second;
}

std::optional<settings_logic::CardBinding> PlanUsageCard::account_binding() {
  const std::string email = source_.auth_email();
  if (email.empty()) return std::nullopt;
  const std::shared_ptr<api::ElvarinClient> client = source_.card_client();
  if (!client) return std::nullopt;
  return settings_logic::card_binding(email, client.get(), client->credential_boundary(),
                                      source_.account_content_epoch());
}

bool PlanUsageCard::is_current(std::uint64_t generation, const settings_logic::CardBinding& binding) {
  const std::string email = source_.auth_email();
  const std::shared_ptr<api::ElvarinClient> client = source_.card_client();
  std::optional<std::uint64_t> boundary;
  if (client && client.get() == binding.client) boundary = client->credential_boundary();
  const settings_logic::CardNow now{generation_, binding_, email, boundary, source_.account_content_epoch()};
  return settings_logic::binding_is_current(generation, binding, now);
}

void PlanUsageCard::set_billing(const std::optional<api::BillingState>& snapshot) {
  billing_ = snapshot;
  const std::optional<api::PlanView> view = api::plan_view(snapshot);
  for (const char* key : kRowKeys) set_shown_text(rows_[key], view ? qt(view_field(*view, key)) : QString());
  meter_->setValue(view ? settings_logic::meter_value(view->usage_fraction) : 0);
  setVisible(view.has_value());
  const std::vector<settings_logic::CardAction> actions = settings_logic::card_actions(view);
  rebuild_controls(actions);
  for (std::size_t i = 0; i < actions.size() && i < descriptions_.size(); ++i) {
    set_shown_text(descriptions_[i], qt(actions[i].description));
  }
  controls_->setVisible(!actions.empty());
}

void PlanUsageCard::rebuild_controls(const std::vector<settings_logic::CardAction>& actions) {
  auto same = [](const settings_logic::CardAction& a, const settings_logic::CardAction& b) {
    return a.kind == b.kind && a.plan_key == b.plan_key && a.text == b.text;
  };
  if (actions.size() == shown_actions_.size() &&
      std::equal(actions.begin(), actions.end(), shown_actions_.begin(), same)) {
    shown_actions_ = actions;
    return;
  }
  for (QPushButton* button : buttons_) delete button;
  for (QLabel* label : descriptions_) delete label;
  buttons_.clear();
  descriptions_.clear();
  QWidget* previous = nullptr;
  for (const auto& action : actions) {
    QLabel* description = wrapping_label(controls_);
    controls_layout_->addWidget(description);
    auto* button = new QPushButton(qt(action.text), controls_);
    button->setAccessibleName(qt(action.text));
    button->setEnabled(!busy_);
    controls_layout_->addWidget(button, 0, Qt::AlignLeft);
    connect(button, &QPushButton::clicked, this,
            [this, kind = action.kind, plan = action.plan_key] { open_billing(kind, plan); });
    if (previous != nullptr) QWidget::setTabOrder(previous, button);
    previous = button;
    buttons_.push_back(button);
    descriptions_.push_back(description);
  }
  shown_actions_ = actions;
}

void PlanUsageCard::set_buttons_enabled(bool enabled) {
  for (QPushButton* button : buttons_) button->setEnabled(enabled);
}

void PlanUsageCard::refresh(const QString& message) {
  std::optional<settings_logic::CardBinding> current = account_binding();
  if (current != binding_) {
    clear();
    binding_ = current;
  }
  if (!binding_ || loading_) return;
  loading_ = true;
  if (activation_refresh_pending_) {
    activation_refresh_pending_ = false;
    reload_on_activation_ = false;
  }
  const std::shared_ptr<api::ElvarinClient> client = source_.card_client();
  const settings_logic::CardBinding binding = *binding_;
  const std::uint64_t generation = generation_;
  const auto live = live_generation_;
  const std::uint64_t boundary = binding.boundary.value_or(0);
  auto clone = std::make_shared<api::ElvarinClient>(client->clone_for_thread(kUiActionTimeout));
  QPointer<PlanUsageCard> self(this);
  auto apply = [self, generation, binding, message](const std::optional<api::BillingState>& snapshot) {
    if (self) self->apply_billing(generation, binding, snapshot, message);
  };
  try {
    source_.mutation_queue().submit(
        [clone, live, generation, boundary]() -> std::any {
          CloneCloser closer{clone};
          auto current = [&] { return live->load() == generation && clone->credential_boundary() == boundary; };
          if (!current()) return std::optional<api::BillingState>();
          api::AccountClientPipeline pipeline(*clone);
          return api::AccountRoutes(pipeline).billing(boundary);
        },
        [apply](std::any result) { apply(std::any_cast<std::optional<api::BillingState>>(result)); },
        [apply](const QString&) { apply(std::nullopt); });
  } catch (const std::exception&) {
    loading_ = false;
  }
}

void PlanUsageCard::apply_billing(std::uint64_t generation, const settings_logic::CardBinding& binding,
                                  const std::optional<api::BillingState>& snapshot, const QString& message) {
  if (!is_current(generation, binding)) {
    if (generation == generation_) {
      loading_ = false;
      refresh();
    }
    return;
  }
  loading_ = false;
  set_billing(snapshot);
  set_shown_text(caption_, message);
  if (activation_refresh_pending_) refresh();
}

void PlanUsageCard::clear() {
  ++generation_;
  live_generation_->store(generation_);
  binding_.reset();
  loading_ = false;
  busy_ = false;
  reload_on_activation_ = false;
  activation_refresh_pending_ = false;
  set_shown_text(caption_, {});
  set_billing(std::nullopt);
}

void PlanUsageCard::open_billing(const std::string& kind, const std::string& plan_key) {
  const std::optional<settings_logic::CardBinding> current = account_binding();
  if (!current || current != binding_) {
    refresh();
    return;
  }
  if (busy_ || !billing_) return;
  if (!settings_logic::may_open(api::plan_view(billing_), kind, plan_key)) return;
  busy_ = true;
  set_shown_text(caption_, qt(settings_logic::pending_caption(kind)));
  set_buttons_enabled(false);
  const std::shared_ptr<api::ElvarinClient> client = source_.card_client();
  const settings_logic::CardBinding binding = *binding_;
  const std::uint64_t generation = generation_;
  const auto live = live_generation_;
  const std::uint64_t boundary = binding.boundary.value_or(0);
  auto clone = std::make_shared<api::ElvarinClient>(client->clone_for_thread(kUiActionTimeout));
  QPointer<PlanUsageCard> self(this);
  auto apply = [self, generation, binding](const LinkAnswer& answer) {
    if (self) self->apply_link(generation, binding, answer);
  };
  try {
    source_.mutation_queue().submit(
        [clone, live, generation, boundary, kind, plan_key]() -> std::any {
          CloneCloser closer{clone};
          auto current = [&] { return live->load() == generation && clone->credential_boundary() == boundary; };
          if (!current()) return LinkAnswer{"stale", {}};
          api::AccountClientPipeline pipeline(*clone);
          api::AccountRoutes routes(pipeline);
          std::string link;
          try {
            link = kind == "portal" ? routes.create_portal(boundary) : routes.create_checkout(plan_key, boundary);
          } catch (const api::BillingURLRejected&) {
            qWarning("%s", kRejectedLinkWarning);
            return LinkAnswer{"unavailable", {}};
          } catch (const std::exception& failure) {
            const auto outcome = settings_logic::link_failure_outcome(failure);
            if (!outcome) throw;
            return LinkAnswer{std::string(*outcome), {}};
          }
          std::optional<std::string> checked = settings_logic::checked_billing_link(std::move(link), kind);
          if (!checked) {
            qWarning("%s", kRejectedLinkWarning);
            return LinkAnswer{"unavailable", {}};
          }
          if (!current()) return LinkAnswer{"stale", {}};
          return LinkAnswer{"link", std::move(*checked)};
        },
        [apply](std::any result) { apply(std::any_cast<LinkAnswer>(result)); },
        [apply](const QString&) {
          apply(LinkAnswer{"unavailable", {}});
        });
  } catch (const std::exception&) {
    busy_ = false;
    set_buttons_enabled(true);
  }
}

void PlanUsageCard::apply_link(std::uint64_t generation, const settings_logic::CardBinding& binding,
                               const LinkAnswer& answer) {
  if (!is_current(generation, binding)) {
    if (generation == generation_) {
      busy_ = false;
      refresh();
    }
    return;
  }
  busy_ = false;
  set_buttons_enabled(true);
  std::string outcome = answer.outcome;
  if (outcome == "link") {
    // The account held on the GUI thread too, so the browser may open now.
    outcome = source_.prompts().open_url(QUrl(qt(answer.link), QUrl::StrictMode)) ? "opened" : "unavailable";
  }
  if (outcome == "changed") {
    refresh(qt(settings_logic::plan_copy("changed")));
    return;
  }
  set_shown_text(caption_, qt(settings_logic::outcome_caption(outcome, billing_)));
  reload_on_activation_ = outcome == "opened";
}

void PlanUsageCard::application_state_changed(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive || !reload_on_activation_) return;
  activation_refresh_pending_ = true;
  refresh();
}

std::string PlanUsageCard::deletion_copy() {
  if (binding_ != account_binding()) clear();
  return settings_logic::deletion_copy(billing_);
}

}  // namespace elvarin::ui::settings

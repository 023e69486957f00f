// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/settings/plan_usage_card.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtGlobal>
#include <algorithm>
#include <mutex>
#include <vector>

#include "api/wire/billing_state.h"
#include "elvarin/build_settings.h"
#include "settings_fixture.h"
#include "settings_logic/plan_card.h"
#include "support/fake_backend/route_types.h"
#include "ui_kit/mutation_queue.h"

namespace elvarin::ui::settings {
namespace {

using test_support::fake_backend::json_response;
using test_support::fake_backend::RouteRequest;
using thread_testing::Gate;
using thread_testing::pump_until;

QString copy_text(std::string_view key) { return QString::fromUtf8(settings_logic::plan_copy(key).data()); }

// The page as the card sees it.
class FakePage final : public PlanCardSource {
 public:
  FakePage(std::shared_ptr<api::ElvarinClient> client, SettingsPrompts& prompts)
      : client(std::move(client)), prompts_(prompts) {}
  std::string auth_email() const override { return email; }
  std::shared_ptr<api::ElvarinClient> card_client() override { return email.empty() ? nullptr : client; }
  std::uint64_t account_content_epoch() const override { return epoch; }
  MutationQueue& mutation_queue() override { return queue; }
  SettingsPrompts& prompts() override { return prompts_; }

  std::string email = test_support::fake_backend::AccountStore::kSeededEmail;
  std::shared_ptr<api::ElvarinClient> client;
  std::uint64_t epoch = 0;
  MutationQueue queue;

 private:
  SettingsPrompts& prompts_;
};

api::BillingState starter_snapshot() {
  api::BillingState state;
  state.plan_key = "free";
  state.plan_label = "Free";
  state.source = "none";
  state.allowance_minutes = 60;
  state.used_minutes = 90;
  state.period_start = "2026-01-01T00:00:00+00:00";
  state.period_end = "2026-02-01T00:00:00+00:00";
  state.enforcement = "hard";
  state.purchasable = true;
  api::BillingPlanOffer pro;
  pro.plan_key = "pro";
  pro.label = "Pro";
  pro.minutes = 600;
  pro.price_display = "$20/mo";
  api::BillingPlanOffer team = pro;
  team.plan_key = "team";  // no button for a plan this client cannot buy
  state.offers = {pro, team};
  return state;
}

class PlanUsageCardTest : public testing::SettingsBackendTest {
 protected:
  void SetUp() override {
    SettingsBackendTest::SetUp();
    serve_billing(starter_snapshot());
    page = std::make_unique<FakePage>(client, prompts);
    card = std::make_unique<PlanUsageCard>(*page);
  }
  void TearDown() override {
    card.reset();
    page->queue.shutdown();
    page.reset();
    SettingsBackendTest::TearDown();
  }

  void serve_billing(const api::BillingState& state) {
    const core::json::Value body = state.to_dict();
    backend.route("GET", "/v1/billing", [body](const RouteRequest&) { return json_response(200, body); });
  }
  void load() {
    card->refresh();
    ASSERT_TRUE(pump_until([&] { return !card->loading(); }));
  }
  QPushButton* button(const QString& text) {
    for (QPushButton* candidate : card->buttons()) {
      if (candidate->text() == text) return candidate;
    }
    return nullptr;
  }
  void wait_idle() {
    ASSERT_TRUE(pump_until([&] { return !card->busy(); }));
  }

  std::unique_ptr<FakePage> page;
  std::unique_ptr<PlanUsageCard> card;
};

TEST_F(PlanUsageCardTest, SignedOutHasNoBindingAndSendsNothing) {
  page->email.clear();
  card->refresh();
  EXPECT_FALSE(card->account_binding());
  EXPECT_FALSE(card->loading());
  EXPECT_TRUE(card->isHidden());
  EXPECT_EQ(requests("GET", "/v1/billing"), 0u);
}

TEST_F(PlanUsageCardTest, ShowsTheSnapshotWithAFullMeterAndOnlyBuyableOffers) {
  load();
  EXPECT_FALSE(card->isHidden());
  EXPECT_EQ(card->row("plan_label")->text(), QStringLiteral("Free"));
  EXPECT_EQ(card->row("plan_label")->textFormat(), Qt::PlainText);
  EXPECT_EQ(card->meter()->value(), 1000);  // 90 of 60 minutes
  ASSERT_EQ(card->buttons().size(), 1u);
  EXPECT_EQ(card->buttons()[0]->text(), copy_text("pro"));
  EXPECT_EQ(card->deletion_copy(), "");
}

TEST_F(PlanUsageCardTest, CheckoutOpensTheCheckedLinkOnceAndReloadsOnceOnReturn) {
  load();
  button(copy_text("pro"))->click();
  EXPECT_EQ(card->caption()->text(), copy_text("checkout"));
  EXPECT_FALSE(card->buttons()[0]->isEnabled());
  wait_idle();
  ASSERT_EQ(prompts.opened.size(), 1u);
  EXPECT_EQ(prompts.opened[0].host(), QStringLiteral("checkout.") + QString::fromLatin1(build::kPaymentProviderDomain));
  EXPECT_EQ(card->caption()->text(), copy_text("opened"));
  EXPECT_TRUE(card->buttons()[0]->isEnabled());

  const std::size_t reads = requests("GET", "/v1/billing");
  card->application_state_changed(Qt::ApplicationActive);
  ASSERT_TRUE(pump_until([&] { return !card->loading(); }));
  EXPECT_EQ(requests("GET", "/v1/billing"), reads + 1);
  card->application_state_changed(Qt::ApplicationActive);
  EXPECT_FALSE(card->loading());
  EXPECT_EQ(requests("GET", "/v1/billing"), reads + 1);
}

// Every message the program logs while one lives, from any thread.
class LoggedMessages {
 public:
  LoggedMessages() {
    std::lock_guard lock(mutex());
    lines().clear();
    previous_ = qInstallMessageHandler(&LoggedMessages::handle);
  }
  ~LoggedMessages() { qInstallMessageHandler(previous_); }
  std::vector<QString> taken() {
    std::lock_guard lock(mutex());
    return lines();
  }

 private:
  static void handle(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::lock_guard lock(mutex());
    lines().push_back(text);
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<QString>& lines() {
    static std::vector<QString> l;
    return l;
  }
  QtMessageHandler previous_ = nullptr;
};

// A hosted link that fails the check, or a browser that refuses it, ends
// as "unavailable" with nothing opened; a rejected link is logged, without
// the link.
struct RefusedLinkCase {
  const char* name;
  const char* url;
  bool browser_accepts;
  std::size_t opened;
  bool logged;
};

void PrintTo(const RefusedLinkCase& c, std::ostream* out) { *out << c.name; }

class RefusedLinkTest : public PlanUsageCardTest, public ::testing::WithParamInterface<RefusedLinkCase> {};

TEST_P(RefusedLinkTest, ShowsUnavailable) {
  const std::string url = GetParam().url;
  if (!url.empty()) {
    backend.route("POST", "/v1/billing/checkout", [url](const RouteRequest&) {
      return json_response(200, core::json::Value::object({{"url", url}}));
    });
  }
  prompts.browser_accepts = GetParam().browser_accepts;
  load();
  LoggedMessages log;
  button(copy_text("pro"))->click();
  wait_idle();
  EXPECT_EQ(prompts.opened.size(), GetParam().opened);
  EXPECT_EQ(card->caption()->text(), copy_text("unavailable"));
  const std::vector<QString> lines = log.taken();
  const auto warned = std::count(lines.begin(), lines.end(), QString::fromLatin1(kRejectedLinkWarning));
  EXPECT_EQ(warned, GetParam().logged ? 1 : 0);
  for (const QString& line : lines) {
    EXPECT_FALSE(!url.empty() && line.contains(QString::fromStdString(url).section(QLatin1Char('/'), 2, 2)))
        << line.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, RefusedLinkTest,
    ::testing::Values(RefusedLinkCase{"ForeignHost", "https://pay.evil.example/s/1", true, 0, true},
                      RefusedLinkCase{"OtherPort", "https://checkout.stripe.com:8443/s/1", true, 0, true},
                      RefusedLinkCase{"BrowserRefuses", "", false, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlanUsageCardTest, AnAccountChangeDuringCheckoutOpensNothing) {
  load();
  auto gate = std::make_shared<Gate>();
  backend.route("POST", "/v1/billing/checkout", [gate](const RouteRequest&) {
    gate->wait();
    return json_response(200, core::json::Value::object({{"url", std::string("https://checkout.") +
                                                                     build::kPaymentProviderDomain + "/s/1"}}));
  });
  // Counted before the click: the request may arrive before the wait starts.
  const auto sent = backend.request_count();
  button(copy_text("pro"))->click();
  ASSERT_TRUE(backend.wait_for_requests(sent + 1, std::chrono::seconds(10)));
  page->epoch += 1;  // the account-boundary scrub
  card->clear();
  gate->open();
  // The card's later reload is the last job; once it is applied the link's answer was too.
  card->refresh();
  ASSERT_TRUE(pump_until([&] { return !card->loading(); }));
  EXPECT_TRUE(prompts.opened.empty());
}

TEST_F(PlanUsageCardTest, ANoLongerOfferedPlanDoesNothing) {
  load();
  card->open_billing("checkout", "team");
  card->open_billing("portal");
  EXPECT_FALSE(card->busy());
  EXPECT_EQ(requests("POST", "/v1/billing/checkout"), 0u);
}

TEST_F(PlanUsageCardTest, DeletionCopyNamesEachRailCardFirst) {
  api::BillingState both = starter_snapshot();
  both.rails.stripe = api::BillingRailStripe{"active", "pro", std::nullopt, false};
  both.rails.apple = api::BillingRailApple{"active", "pro", std::nullopt, std::nullopt};
  serve_billing(both);
  load();
  EXPECT_EQ(card->deletion_copy(), "\n\n" + std::string(settings_logic::plan_copy("delete_stripe")) + "\n\n" +
                                       std::string(settings_logic::plan_copy("delete_apple")));
  // The portal is offered for a card subscription.
  EXPECT_NE(button(copy_text("manage")), nullptr);
}

TEST_F(PlanUsageCardTest, AFailedReadHidesTheCard) {
  load();
  ASSERT_FALSE(card->isHidden());
  backend.route("GET", "/v1/billing", [](const RouteRequest&) {
    return test_support::fake_backend::problem_response(503, "billing_unavailable", "Unavailable");
  });
  load();
  EXPECT_TRUE(card->isHidden());
}

}  // namespace
}  // namespace elvarin::ui::settings

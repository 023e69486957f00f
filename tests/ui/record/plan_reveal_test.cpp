// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "record_page_fixture.h"
#include "ui_kit/widgets/layout_widgets.h"

namespace elvarin::ui {
namespace {

using settings_logic::CardBinding;
using window_logic::AccountBinding;

// A Settings page with a plan card in the middle of a scrolled column.
struct FakeSettings {
  FakeSettings() {
    view.resize(500, 300);
    auto* outer = new QVBoxLayout(&view);
    scroll = new QScrollArea(&view);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* content = new QWidget();
    column = new QVBoxLayout(content);
    auto* above = new QPushButton(QStringLiteral("Above"), content);
    column->addWidget(above);
    auto* tall = new QWidget(content);
    tall->setMinimumHeight(600);
    column->addWidget(tall);
    plan_card = new QFrame(content);
    plan_card->setFocusPolicy(Qt::StrongFocus);
    plan_card->setMinimumHeight(80);
    column->addWidget(plan_card);
    column->addWidget(new QLabel(QStringLiteral("Below"), content));
    scroll->setWidget(content);
    elsewhere = above;
  }

  QWidget view;
  QScrollArea* scroll;
  QVBoxLayout* column;
  QFrame* plan_card;
  QWidget* elsewhere;
  QWidget* current_view = &view;
  bool loading = false;
  bool billing = false;
  std::optional<CardBinding> plan_binding = CardBinding{"a@example.com", this, 1, 0};
  std::optional<AccountBinding> window_binding = AccountBinding{"owner-1", "https://api.example.com"};
  int refreshes = 0;
};

class PlanRevealTest : public RecordPageTest {
 protected:
  void SetUp() override {
    RecordPageTest::SetUp();
    RecordPageHooks hooks = counting_hooks();
    hooks.show_settings_page = [this] {
      ++calls["show_settings_page"];
      settings.view.show();
      QApplication::setActiveWindow(&settings.view);
    };
    hooks.settings_view = [this] { return settings.current_view; };
    hooks.settings_scroll = [this] { return settings.scroll; };
    hooks.plan_card = [this] { return static_cast<QWidget*>(settings.plan_card); };
    hooks.plan_loading = [this] { return settings.loading; };
    hooks.plan_has_billing = [this] { return settings.billing; };
    hooks.refresh_plan = [this] { ++settings.refreshes; };
    hooks.plan_binding = [this] { return settings.plan_binding; };
    hooks.window_binding = [this] { return settings.window_binding; };
    page = std::make_unique<RecordPage>(std::move(hooks));
    // Laid out before any reveal, as a page the user already saw is.
    settings.view.show();
    QApplication::processEvents();
    settings.elsewhere->setFocus();
  }

  // Runs the pending reveal step as its timer would.
  void fire() {
    QTimer* timer = page->billing_plan_reveal_timer();
    ASSERT_NE(timer, nullptr);
    QMetaObject::invokeMethod(timer, "timeout");
  }

  QWidget* focused() const { return settings.view.focusWidget(); }

  FakeSettings settings;
  std::unique_ptr<RecordPage> page;
};

TEST_F(PlanRevealTest, APlanWithBillingDataTakesTheFocus) {
  settings.billing = true;
  page->billing_plan_btn()->click();
  EXPECT_EQ(calls["show_settings_page"], 1);
  QPointer<QTimer> timer = page->billing_plan_reveal_timer();
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->parent(), &settings.view);
  EXPECT_EQ(timer->interval(), 0);
  fire();
  EXPECT_EQ(focused(), settings.plan_card);
  EXPECT_EQ(page->billing_plan_reveal_timer(), nullptr);
  EXPECT_EQ(page->billing_plan_unavailable(), nullptr);
  // The card sits below a tall row; the view scrolled down to it.
  EXPECT_GT(settings.scroll->verticalScrollBar()->value(), 0);
}

TEST_F(PlanRevealTest, ALoadingPlanIsAwaitedInFiftyMillisecondSteps) {
  settings.loading = true;
  page->billing_open_plan();
  for (int step = 0; step < 3; ++step) {
    fire();
    QTimer* timer = page->billing_plan_reveal_timer();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 50);
    EXPECT_EQ(focused(), settings.elsewhere);
  }
  settings.loading = false;
  settings.billing = true;
  fire();
  EXPECT_EQ(focused(), settings.plan_card);
  EXPECT_EQ(page->billing_plan_reveal_timer(), nullptr);
}

TEST_F(PlanRevealTest, UnavailablePlansGetANoticeUnderTheCard) {
  page->billing_open_plan();
  fire();
  BillingAvailabilityNotice* notice = page->billing_plan_unavailable();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(settings.column->indexOf(notice), settings.column->indexOf(settings.plan_card) + 1);
  EXPECT_EQ(notice->text->text(), QStringLiteral("Plans aren't available right now. Try again."));
  EXPECT_EQ(notice->text->textFormat(), Qt::PlainText);
  EXPECT_EQ(notice->card->title->text(), QStringLiteral("Plan & Usage"));
  EXPECT_EQ(notice->retry_button->text(), QStringLiteral("Try again"));
  EXPECT_EQ(notice->retry_button->accessibleName(), QStringLiteral("Try loading plans again"));
  EXPECT_EQ(notice->property("recoveryRoot"), QVariant(true));
  EXPECT_EQ(notice->card->property("recoveryCard"), QVariant(true));
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(focused(), notice->retry_button);

  // The card coming back without billing data leaves the notice; with it,
  // the notice goes.
  settings.plan_card->hide();
  settings.plan_card->show();
  EXPECT_TRUE(notice->isVisible());
  settings.billing = true;
  settings.plan_card->hide();
  settings.plan_card->show();
  EXPECT_FALSE(notice->isVisible());
  EXPECT_TRUE(settings.plan_card->isVisible());
}

TEST_F(PlanRevealTest, ARevealThatLostItsAccountMovesNoFocus) {
  struct Case {
    const char* name;
    std::function<void(FakeSettings&)> change;
  };
  QWidget other_view;
  const Case cases[] = {
      {"signed out", [](FakeSettings& s) { s.window_binding.reset(); }},
      {"another account", [](FakeSettings& s) { s.window_binding->account_id = "owner-2"; }},
      {"plan card rebound", [](FakeSettings& s) { s.plan_binding->boundary = 2; }},
      {"settings view replaced", [&](FakeSettings& s) { s.current_view = &other_view; }},
      {"settings view hidden", [](FakeSettings& s) { s.view.hide(); }},
  };
  for (const Case& c : cases) {
    FakeSettings saved_state_reset;
    settings.current_view = &settings.view;
    settings.window_binding = saved_state_reset.window_binding;
    settings.plan_binding = CardBinding{"a@example.com", &settings, 1, 0};
    settings.billing = true;
    settings.elsewhere->setFocus();
    page->billing_open_plan();
    c.change(settings);
    fire();
    EXPECT_EQ(focused(), settings.elsewhere) << c.name;
    EXPECT_EQ(page->billing_plan_reveal_timer(), nullptr) << c.name;
    EXPECT_EQ(page->billing_plan_unavailable(), nullptr) << c.name;
  }
}

TEST_F(PlanRevealTest, NoPlanBindingMeansNothingToReveal) {
  settings.plan_binding.reset();
  page->billing_open_plan();
  fire();
  EXPECT_EQ(focused(), settings.elsewhere);
  EXPECT_EQ(page->billing_plan_unavailable(), nullptr);
  EXPECT_EQ(page->billing_plan_reveal_timer(), nullptr);
}

TEST_F(PlanRevealTest, TryAgainStartsOverOnlyForTheSameAccount) {
  page->billing_open_plan();
  fire();
  QPointer<BillingAvailabilityNotice> first = page->billing_plan_unavailable();
  ASSERT_TRUE(first);
  first->retry_button->click();
  EXPECT_EQ(settings.refreshes, 1);
  EXPECT_EQ(page->billing_plan_unavailable(), nullptr);
  EXPECT_TRUE(first->isHidden());
  ASSERT_NE(page->billing_plan_reveal_timer(), nullptr);
  fire();
  QPointer<BillingAvailabilityNotice> second = page->billing_plan_unavailable();
  ASSERT_TRUE(second);
  EXPECT_NE(second.data(), first.data());

  settings.window_binding->account_id = "owner-2";
  second->retry_button->click();
  EXPECT_EQ(settings.refreshes, 1);
  EXPECT_TRUE(second->isHidden());
  EXPECT_EQ(page->billing_plan_reveal_timer(), nullptr);
}

TEST_F(PlanRevealTest, TheScrubEndsAPendingReveal) {
  page->billing_open_plan();
  fire();
  ASSERT_NE(page->billing_plan_unavailable(), nullptr);
  settings.elsewhere->setFocus();
  page->billing_open_plan();
  QPointer<QTimer> timer = page->billing_plan_reveal_timer();
  ASSERT_TRUE(timer);
  EXPECT_EQ(page->billing_plan_unavailable(), nullptr);
  page->scrub_error_card();
  EXPECT_EQ(page->billing_plan_reveal_timer(), nullptr);
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(focused(), settings.elsewhere);
}

TEST_F(PlanRevealTest, TheScrubHidesTheNotice) {
  page->billing_open_plan();
  fire();
  BillingAvailabilityNotice* notice = page->billing_plan_unavailable();
  ASSERT_NE(notice, nullptr);
  page->scrub_error_card();
  EXPECT_TRUE(notice->isHidden());
}

}  // namespace
}  // namespace elvarin::ui

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/settings/note_style_studio.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>

#include "core/json/json.h"
#include "settings_fixture.h"
#include "storage/note_style_cache.h"
#include "support/fake_backend/route_types.h"
#include "ui_kit/mutation_queue.h"
#include "ui_kit/widgets/icon_widgets.h"

namespace elvarin::ui::settings {
namespace {

using test_support::fake_backend::json_response;
using test_support::fake_backend::RouteRequest;
using thread_testing::Gate;
using thread_testing::pump_until;

// The page as the studio sees it, over a real account fence.
class FakePage final : public StyleStudioSource {
 public:
  FakePage(core::AppConfig& config, std::shared_ptr<api::ElvarinClient> client, SettingsPrompts& prompts)
      : config_(config),
        client_(std::move(client)),
        prompts_(prompts),
        fence_(std::make_shared<window_logic::AccountFence>(config, false)) {}

  std::shared_ptr<window_logic::AccountFence> style_fence() override { return fence_; }
  std::uint64_t account_content_epoch() const override { return epoch; }
  std::shared_ptr<api::ElvarinClient> quiet_client() override { return signed_in ? client_ : nullptr; }
  std::shared_ptr<api::ElvarinClient> require_client() override {
    if (!signed_in) prompts_.information(nullptr, QStringLiteral("Sign In First"), {});
    return signed_in ? client_ : nullptr;
  }
  void begin_mutation() override { ++in_flight; }
  void finish_mutation() override { --in_flight; }
  MutationQueue& mutation_queue() override { return queue; }
  SettingsPrompts& prompts() override { return prompts_; }
  std::filesystem::path style_folder() const override { return config_.data_dir; }

  std::uint64_t epoch = 0;
  bool signed_in = true;
  int in_flight = 0;
  MutationQueue queue;

 private:
  core::AppConfig& config_;
  std::shared_ptr<api::ElvarinClient> client_;
  SettingsPrompts& prompts_;
  std::shared_ptr<window_logic::AccountFence> fence_;
};

core::json::Value style(const std::string& id, const std::string& name, bool built_in, bool is_default = false) {
  return core::json::Value{{"id", id},
                           {"name", name},
                           {"instructions", name + " instructions"},
                           {"is_default", is_default},
                           {"built_in", built_in},
                           {"updated_at", "2026-01-01T00:00:00Z"}};
}

class NoteStyleStudioTest : public testing::SettingsBackendTest {
 protected:
  void SetUp() override {
    SettingsBackendTest::SetUp();
    seed(style("style-builtin", "Executive Brief", true, true));
    seed(style("style-custom", "Standup", false));
    page = std::make_unique<FakePage>(config, client, prompts);
    studio = std::make_unique<NoteStyleStudio>(*page);
  }
  void TearDown() override {
    studio.reset();
    page->queue.shutdown();
    if (QThread* thread = page->queue.thread_handle()) thread->wait(QDeadlineTimer(10000));
    page.reset();
    SettingsBackendTest::TearDown();
  }

  void seed(const core::json::Value& value) {
    backend.state().content().insert("note_styles", test_support::fake_backend::AccountStore::kSeededId, value);
  }
  void refresh() {
    studio->refresh_styles_from_server();
    ASSERT_TRUE(pump_until([&] { return page->in_flight == 0; }));
  }
  void wait_idle() {
    ASSERT_TRUE(pump_until([&] { return page->in_flight == 0; }));
  }
  void select(const std::string& id) {
    for (int row = 0; row < studio->list()->count(); ++row) {
      if (studio->list()->item(row)->data(Qt::UserRole).toString().toStdString() == id) {
        studio->list()->setCurrentRow(row);
        return;
      }
    }
    ADD_FAILURE() << "no style " << id;
  }
  std::vector<std::string> cached_names() const {
    std::vector<std::string> names;
    for (const auto& each : storage::NoteStyleStore(config.data_dir).list()) names.push_back(each.name);
    return names;
  }
  std::vector<QString> entries() const {
    std::vector<QString> shown;
    for (int row = 0; row < studio->list()->count(); ++row) shown.push_back(studio->list()->item(row)->text());
    return shown;
  }
  core::json::Value body_of(std::string_view method, std::string_view path, std::size_t index = 0) const {
    return core::json::parse_strict(backend.requests_to(method, path).at(index).body, std::size_t{1} << 20);
  }

  std::unique_ptr<FakePage> page;
  std::unique_ptr<NoteStyleStudio> studio;
};

TEST_F(NoteStyleStudioTest, ARefreshReplacesTheCacheAndListsTheDefaultFirstMarked) {
  EXPECT_TRUE(entries().empty());
  refresh();
  EXPECT_EQ(cached_names(), (std::vector<std::string>{"Executive Brief", "Standup"}));
  EXPECT_EQ(entries(), (std::vector<QString>{QStringLiteral("Executive Brief  \u00B7  Default"), "Standup"}));
  EXPECT_EQ(prompts.toasts, (std::vector<QString>{"Note styles synced"}));
  EXPECT_EQ(studio->list()->accessibleName(), "Note styles");

  // A built-in style is read-only and can only become the default.
  select("style-builtin");
  EXPECT_EQ(studio->name()->text(), "Executive Brief");
  EXPECT_TRUE(studio->name()->isReadOnly());
  EXPECT_TRUE(studio->instructions()->isReadOnly());
  EXPECT_EQ(studio->save_button()->text(), "Set Default");
  EXPECT_FALSE(studio->delete_button()->isEnabled());
  select("style-custom");
  EXPECT_FALSE(studio->name()->isReadOnly());
  EXPECT_EQ(studio->save_button()->text(), "Save Style");
  EXPECT_TRUE(studio->delete_button()->isEnabled());
  studio->new_button()->click();
  EXPECT_TRUE(studio->name()->text().isEmpty());
  EXPECT_FALSE(studio->delete_button()->isEnabled());
}

TEST_F(NoteStyleStudioTest, SavingGoesToTheServerFirstThenReadsTheListBack) {
  refresh();
  // Set Default on a built-in style, even with the box unticked.
  select("style-builtin");
  studio->use_as_default()->setChecked(false);
  studio->save_button()->click();
  wait_idle();
  ASSERT_EQ(backend.requests_to("PATCH", "/v1/note-styles/style-builtin").size(), 1u);
  EXPECT_EQ(body_of("PATCH", "/v1/note-styles/style-builtin"), (core::json::Value{{"is_default", true}}));

  // A new style made the default in the one create request.
  studio->new_button()->click();
  studio->name()->setText("  Retro  ");
  studio->instructions()->setPlainText("Wins, misses, actions.");
  studio->use_as_default()->setChecked(true);
  studio->save_button()->click();
  wait_idle();
  ASSERT_EQ(backend.requests_to("POST", "/v1/note-styles").size(), 1u);
  const core::json::Value created = body_of("POST", "/v1/note-styles");
  EXPECT_EQ(created["name"], "Retro");
  EXPECT_EQ(created["is_default"], true);
  EXPECT_EQ(cached_names().back(), "Retro");
  ASSERT_NE(studio->list()->currentItem(), nullptr);
  EXPECT_EQ(studio->name()->text(), "Retro") << "the saved style is selected";

  // An edit of a custom style sends its fields.
  select("style-custom");
  studio->instructions()->setPlainText("Yesterday, today, blockers.");
  studio->save_button()->click();
  wait_idle();
  const core::json::Value edited = body_of("PATCH", "/v1/note-styles/style-custom");
  EXPECT_EQ(edited["instructions"], "Yesterday, today, blockers.");
  EXPECT_EQ(edited["is_default"], false);
  EXPECT_TRUE(prompts.boxes.empty());
}

TEST_F(NoteStyleStudioTest, WhatCannotBeSentIsRefusedBeforeAnyRequest) {
  refresh();
  backend.clear_requests();
  studio->new_button()->click();
  studio->name()->setText("Only a name");
  studio->save_button()->click();
  EXPECT_EQ(prompts.toasts.back(), "Add a name and instructions first");
  studio->generate_button()->click();
  EXPECT_EQ(prompts.toasts.back(), "Describe the style you want first");

  // Signed out: the page's sign-in box, and a refresh completes as failed.
  page->signed_in = false;
  studio->instructions()->setPlainText("Some");
  studio->save_button()->click();
  EXPECT_EQ(prompts.titles(), (std::vector<QString>{"Sign In First"}));
  std::optional<bool> completed;
  studio->refresh_styles_from_server(std::nullopt, true, [&](bool ok, auto) { completed = ok; });
  EXPECT_FALSE(completed.has_value()) << "a failure arrives on the next turn";
  ASSERT_TRUE(pump_until([&] { return completed.has_value(); }));
  EXPECT_FALSE(*completed);
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(NoteStyleStudioTest, DeleteAsksFirstAndAnswersNoSendNothing) {
  refresh();
  select("style-custom");
  prompts.confirm_answer = false;
  studio->delete_button()->click();
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].title, "Delete Note Style?");
  EXPECT_EQ(prompts.boxes[0].text, QStringLiteral("Delete \u201CStandup\u201D from every device?"));
  EXPECT_TRUE(backend.requests_to("DELETE", "/v1/note-styles/style-custom").empty());

  prompts.confirm_answer = true;
  studio->delete_button()->click();
  wait_idle();
  EXPECT_EQ(backend.requests_to("DELETE", "/v1/note-styles/style-custom").size(), 1u);
  EXPECT_EQ(cached_names(), (std::vector<std::string>{"Executive Brief"}));
  EXPECT_TRUE(studio->name()->text().isEmpty()) << "back to a new style";
}

TEST_F(NoteStyleStudioTest, AListTheCacheRefusesWarnsAndKeepsTheCache) {
  refresh();
  seed(style("style-long", std::string(81, 'x'), false));  // past the cache's 80 code points
  studio->refresh_button()->click();
  wait_idle();
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].title, "Couldn't Refresh Styles");
  EXPECT_EQ(prompts.boxes[0].text, "The styles synced but couldn't be saved on this device.");
  EXPECT_EQ(cached_names(), (std::vector<std::string>{"Executive Brief", "Standup"}));

  // A server failure shows the queue's sentence under the title.
  prompts.boxes.clear();
  backend.fail("DELETE", "/v1/note-styles/{id}", test_support::fake_backend::Fault::problem(500, "server_error"));
  select("style-custom");
  studio->delete_button()->click();
  wait_idle();
  ASSERT_EQ(prompts.boxes.size(), 2u);
  EXPECT_EQ(prompts.boxes[1].title, "Couldn't Delete That Style");
  EXPECT_EQ(cached_names(), (std::vector<std::string>{"Executive Brief", "Standup"}));
}

TEST_F(NoteStyleStudioTest, AResultForAnAccountNoLongerCurrentIsDroppedSilently) {
  Gate listed;
  backend.route("GET", "/v1/note-styles", [&listed](const RouteRequest&) {
    listed.wait();
    return json_response(200, core::json::Value{{"styles", core::json::Value::array({style("s-1", "Other", false)})}});
  });
  std::optional<bool> completed;
  studio->refresh_styles_from_server(std::nullopt, false, [&](bool ok, auto) { completed = ok; });
  // The account changes while the list is on its way.
  {
    std::lock_guard lock(page->style_fence()->lock());
    config.cache_owner_id = "someone-else";
  }
  listed.open();
  ASSERT_TRUE(pump_until([&] { return completed.has_value(); }));
  EXPECT_FALSE(*completed);
  EXPECT_TRUE(cached_names().empty());
  EXPECT_TRUE(prompts.toasts.empty());
  EXPECT_TRUE(prompts.boxes.empty());
}

TEST_F(NoteStyleStudioTest, ADraftFillsTheEditorOnceAndIsNeverSavedOnItsOwn) {
  refresh();
  studio->description()->setPlainText("  decisions first  ");
  studio->generate_button()->click();
  studio->generate_button()->click();
  EXPECT_TRUE(studio->draft_running());
  EXPECT_FALSE(studio->generate_button()->isEnabled());
  ASSERT_TRUE(pump_until([&] { return studio->generate_button()->isEnabled(); }));
  EXPECT_EQ(backend.requests_to("POST", "/v1/note-styles/generate").size(), 1u);
  EXPECT_EQ(body_of("POST", "/v1/note-styles/generate")["description"], "decisions first");
  EXPECT_EQ(studio->name()->text(), "Generated style");
  EXPECT_EQ(studio->instructions()->toPlainText(), "Write notes as: decisions first");
  EXPECT_EQ(prompts.toasts.back(), QStringLiteral("Drafted with fake-model \u2014 review before saving"));
  EXPECT_TRUE(backend.requests_to("POST", "/v1/note-styles").empty());

  // A draft that lands after the account changed fills nothing in.
  Gate drafted;
  backend.route("POST", "/v1/note-styles/generate", [&drafted](const RouteRequest&) {
    drafted.wait();
    return json_response(200, core::json::Value{{"name", "Late"}, {"instructions", "Late"}, {"model", "m"}});
  });
  studio->new_button()->click();
  studio->generate_button()->click();
  page->epoch += 1;
  drafted.open();
  ASSERT_TRUE(pump_until([&] { return studio->generate_button()->isEnabled(); }));
  EXPECT_TRUE(studio->name()->text().isEmpty());
}

TEST_F(NoteStyleStudioTest, TheScrubLeavesNoStyleOrDraftText) {
  refresh();
  select("style-custom");
  studio->description()->setPlainText("private words");
  studio->clear_account_content();
  EXPECT_EQ(studio->list()->count(), 0);
  EXPECT_TRUE(studio->name()->text().isEmpty());
  EXPECT_TRUE(studio->instructions()->toPlainText().isEmpty());
  EXPECT_TRUE(studio->description()->toPlainText().isEmpty());
}

}  // namespace
}  // namespace elvarin::ui::settings

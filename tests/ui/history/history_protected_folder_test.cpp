// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Protected folder names from the History view: the sealed write against
// the fake backend with a real store, and the retry of a write whose
// answer was lost.
#include <gtest/gtest.h>

#include "custody/custody_fixtures.h"
#include "history_test_support.h"
#include "sealing/account_mode_latch.h"
#include "sync/sealed_write_fixture.h"
#include "ui_kit/thread_test_app.h"

namespace elvarin::ui::history {
namespace {

using test_support::fake_backend::Fault;

class ProtectedFolderTest : public sync::SealedWriteTest {
 protected:
  void SetUp() override {
    sync::SealedWriteTest::SetUp();
    ui_app();
    clock.set(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1});
    mode_latch = std::make_unique<sealing::AccountModeLatch>(temp.path() / "latch");
    const core::json::Value body{{"account_id", account}, {"content_mode", "sealed"}, {"sealing_enabled", true}};
    mode_latch->refresh(account, [body](const std::string&) { return body; });
    records->answer = [this](int) {
      custody::CustodyRecordFields fields = custody::identity_fields();
      fields.account_id = account;
      fields.key_id = custody::kKeyId;
      return custody::CustodyRecord::make(std::move(fields));
    };
    store_ = std::make_shared<GatedStore>(fixture_.open());
    owner = account;
    HistoryProviders p;
    p.account_fence = std::make_shared<window_logic::AccountFence>(fence_config);
    p.client = [this]() -> api::ElvarinClient* { return &*api; };
    p.read_only = [] { return false; };
    p.acceptance_context = [this]() -> AcceptanceContext { return window_logic::AccountBinding{account, "x"}; };
    p.cache_owner = [this] { return std::optional<std::string>(owner); };
    p.content_mode = [this] { return history_logic::ContentModeReply{account, sealing::ContentMode::SEALED}; };
    p.transport_authority = [] { return sealing::FieldAuthority::PROTECTED_AFFIRMED; };
    p.cloud_pass_gate = [](const std::string&) { return true; };
    p.clock = &clock;
    p.information = [this](const QString& title, const QString& text) { boxes.emplace_back(title, text); };
    p.question = [this](const HistoryQuestion& question, std::function<void(bool)> answer) {
      questions.push_back(question.title);
      answer(retry);
    };
    p.folder_name = [this](const QString&, const QString&, std::function<void(std::optional<QString>)> answer) {
      ++name_dialogs;
      answer(QStringLiteral("Clients"));
    };
    p.folder_writer = [this](api::ElvarinClient& client, const std::string& id) {
      return sync::production_writer(client, id, writer_options(mode_latch.get()));
    };
    view = std::make_unique<HistoryView>(store_, std::move(p));
    ASSERT_TRUE(thread_testing::pump_until([this] { return !view->history_load_in_flight(); }));
    backend.clear_requests();
  }

  void TearDown() override {
    view->shutdown();
    EXPECT_TRUE(thread_testing::pump_until([this] {
      for (QThread* thread : view->findChildren<QThread*>()) {
        if (thread->isRunning()) return false;
      }
      return true;
    }));
    view.reset();
    thread_testing::drain_events();
    sync::SealedWriteTest::TearDown();
  }

  void wait_for_edits() {
    ASSERT_TRUE(thread_testing::pump_until(
        [this] { return view->mutation_jobs_in_flight() == 0 && !view->history_load_in_flight(); }));
  }

  std::vector<std::string> write_ids() const {
    std::vector<std::string> ids;
    for (const auto& request : backend.requests_to("POST", "/v1/folders"))
      ids.push_back(request.header("Elvarin-Write-Id"));
    return ids;
  }

  core::AppConfig fence_config;
  storage::StoreFixture fixture_;
  std::shared_ptr<GatedStore> store_;
  test_support::FakeWallClock clock;
  std::unique_ptr<sealing::AccountModeLatch> mode_latch;
  std::unique_ptr<HistoryView> view;
  std::string owner;
  bool retry = false;
  int name_dialogs = 0;
  std::vector<QString> questions;
  std::vector<std::pair<QString, QString>> boxes;
};

TEST_F(ProtectedFolderTest, ACreateIsSealedStoredAndOpened) {
  EXPECT_TRUE(view->folder_uses_sealed_writes());
  view->create_folder();
  wait_for_edits();
  EXPECT_TRUE(boxes.empty());
  ASSERT_EQ(write_ids().size(), 1u);
  EXPECT_EQ(backend.requests_to("POST", "/v1/folders")[0].body.find("Clients"), std::string::npos);
  ASSERT_EQ(view->folders().size(), 1u);
  EXPECT_EQ(view->folders()[0].name, "Clients");
  EXPECT_EQ(view->scope(), view->folders()[0].id);
}

TEST_F(ProtectedFolderTest, ALostAnswerAsksAndRetryResendsTheSameWrite) {
  backend.fail("POST", "/v1/folders", Fault::bad_content_length("100000"));
  backend.fail("POST", "/v1/folders", Fault::dropped_connection());
  view->create_folder();
  wait_for_edits();
  ASSERT_EQ(questions, std::vector<QString>{"Folder Save Not Confirmed"});
  EXPECT_TRUE(view->has_pending_folder_write());
  const std::vector<std::string> first = write_ids();
  ASSERT_FALSE(first.empty());

  // Cancel keeps the write: New Folder offers the same retry, not the name.
  view->create_folder();
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_EQ(name_dialogs, 1);

  retry = true;
  view->create_folder();
  wait_for_edits();
  const std::vector<std::string> all = write_ids();
  ASSERT_GT(all.size(), first.size());
  EXPECT_EQ(all.back(), first.front());
  EXPECT_FALSE(view->has_pending_folder_write());
  EXPECT_TRUE(boxes.empty());
  ASSERT_EQ(view->folders().size(), 1u);
  EXPECT_EQ(view->folders()[0].name, "Clients");
}

TEST_F(ProtectedFolderTest, AnAnswerAfterTheAccountChangedShowsNothing) {
  view->create_folder();
  owner = "0190a1b2-c3d4-7e5f-8a9b-000000000000";
  wait_for_edits();
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(questions.empty());
  EXPECT_FALSE(view->has_pending_folder_write());
}

TEST_F(ProtectedFolderTest, AResetForgetsTheUnconfirmedWrite) {
  backend.fail("POST", "/v1/folders", Fault::dropped_connection());
  backend.fail("POST", "/v1/folders", Fault::dropped_connection());
  view->create_folder();
  wait_for_edits();
  ASSERT_TRUE(view->has_pending_folder_write());
  view->reset_search();
  EXPECT_FALSE(view->has_pending_folder_write());
  view->refresh();
  wait_for_edits();
  view->create_folder();
  EXPECT_EQ(name_dialogs, 2);
  wait_for_edits();
}

}  // namespace
}  // namespace elvarin::ui::history

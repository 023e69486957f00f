// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The Share & Export dialog as the window composes it: what its hooks
// answer is read when it is used, not fixed when the dialog opens.
#include <QPointer>
#include <atomic>
#include <memory>
#include <variant>

#include "custody/custody_fixtures.h"
#include "custody/custody_store.h"
#include "security/in_memory_vault.h"
#include "storage/store_test_support.h"
#include "ui/dialogs/share_export_dialog.h"
#include "ui/history/history_view.h"
#include "ui/window/shell/sensitive_dialogs.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

class MainWindowExportTest : public WindowFixture {
 protected:
  static constexpr const char* kMeeting = "018f0000-0000-7000-8000-000000000009";

  // A window whose launch reconciles the custody store only when the test
  // says so.
  MainWindow& build_with_custody() {
    (void)store();
    config_.cache_owner_id = custody::kAccount;
    custody::CustodyStore::Options options;
    options.active_account = [] { return std::optional<std::string>(custody::kAccount); };
    options.checkpoints_folder = temp_.path() / "checkpoints";
    custody_ = std::make_shared<custody::CustodyStore>(custody_vault_, std::move(options));
    app::WindowContext context{config_, vault_, store_, policy_, boxes_, QIcon()};
    context.reconciled_custody_store = [this](std::string_view) { return reconciled_->load() ? custody_ : nullptr; };
    context_ = std::make_unique<app::WindowContext>(std::move(context));
    window_ = std::make_unique<MainWindow>(*context_, options_());
    return *window_;
  }
  MainWindowOptions options_() { return options(); }

  ExportDialog* open_export(MainWindow& window) {
    Q_EMIT window.history_view()->meeting_opened(storage::make_meeting(kMeeting));
    window.show_export_dialog();
    return window.sensitive_dialogs().active_export();
  }

  std::shared_ptr<security::InMemoryVault> custody_vault_ = std::make_shared<security::InMemoryVault>();
  std::shared_ptr<custody::CustodyStore> custody_;
  std::shared_ptr<std::atomic<bool>> reconciled_ = std::make_shared<std::atomic<bool>>(false);
};

// The custody reconciliation may finish while the dialog is open: the
// record read finds the store then.
TEST_F(MainWindowExportTest, TheCustodyRecordIsReadFromAStoreReconciledAfterTheDialogOpened) {
  MainWindow& window = build_with_custody();
  QPointer<ExportDialog> dialog = open_export(window);
  ASSERT_FALSE(dialog.isNull());
  const auto* read = std::get_if<ExportCustodyRecordRead>(&dialog->hooks().custody_available);
  ASSERT_NE(read, nullptr) << "the record is asked for at the save, not decided at the opening";
  EXPECT_FALSE((*read)()) << "no store yet: no record";

  custody::CustodyRecordFields fields = custody::full_fields();
  fields.account_id = custody::kAccount;
  custody_->save(custody::CustodyRecord::make(std::move(fields)));
  reconciled_->store(true);
  const std::optional<custody::CustodyRecord> record = (*read)();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->metadata().account_id, custody::kAccount);
  ASSERT_TRUE(dialog->hooks().custody_store);
  EXPECT_TRUE(dialog->hooks().custody_store());
}

// Export permission is the policy's as it stands when a worker asks.
TEST_F(MainWindowExportTest, TheAccessRuleFollowsThePolicyAfterTheDialogOpened) {
  MainWindow& window = build();
  QPointer<ExportDialog> dialog = open_export(window);
  ASSERT_FALSE(dialog.isNull());
  const std::function<bool()> access = dialog->hooks().access_provider;
  ASSERT_TRUE(access);
  EXPECT_TRUE(access());

  core::Policy withdrawn;
  withdrawn.allow_export = false;
  window.apply_policy(withdrawn);
  EXPECT_FALSE(access()) << "a worker still holding the rule sees the withdrawal";
  EXPECT_TRUE(dialog.isNull() || dialog->access_revoked());
}

// A sealed refusal met by a protected export reaches the window's provider.
TEST_F(MainWindowExportTest, TheDialogTellsTheWindowsProviderOfSealedRefusals) {
  MainWindow& window = build();
  QPointer<ExportDialog> dialog = open_export(window);
  ASSERT_FALSE(dialog.isNull());
  EXPECT_EQ(dialog->hooks().sealed_refusal_provider.get(), &window.content_mode());
}

}  // namespace
}  // namespace elvarin::ui

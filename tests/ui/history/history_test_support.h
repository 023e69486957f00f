// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QListWidget>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/store_test_support.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "ui/history/history_rows.h"
#include "ui/history/history_view.h"
#include "ui_kit/ui_test_app.h"
#include "window_logic/account_fence.h"

// Failure messages print the text, not its UTF-16 units.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace elvarin::ui::history {

// The real encrypted store with a hand on its list(): a test can hold the
// read until it lets go, make it fail, and count it.
class GatedStore final : public storage::MeetingStore {
 public:
  explicit GatedStore(std::unique_ptr<storage::MeetingStore> inner) : inner_(std::move(inner)) {}

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Blocks until a list() call is waiting at the gate.
  void wait_until_reading() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_ > 0; });
  }
  void fail_lists(bool fail) { fail_list_ = fail; }
  // Every meeting and folder change throws, as a full disk would.
  void fail_writes(bool fail) { fail_write_ = fail; }
  void fail_gets(bool fail) { fail_get_ = fail; }
  int lists() const { return lists_.load(); }
  // Each meeting or folder change records whether its thread held this
  // lock (asked from another thread, which a holder blocks).
  void watch_lock(std::shared_ptr<const window_logic::AccountFence> fence) { fence_ = std::move(fence); }
  std::vector<bool> writes_under_lock() const {
    std::lock_guard lock(mutex_);
    return writes_under_lock_;
  }

  std::vector<core::Meeting> list() override {
    ++lists_;
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
      --waiting_;
    }
    if (fail_list_.load()) throw core::RuntimeError("store unavailable");
    return inner_->list();
  }
  std::optional<core::Meeting> get(std::string_view id) override {
    if (fail_get_.load()) throw core::RuntimeError("store unavailable");
    return inner_->get(id);
  }
  void save(const core::Meeting& meeting) override { inner_->save(meeting); }
  void delete_meeting(std::string_view id) override {
    check_write();
    inner_->delete_meeting(id);
  }
  void set_flagged(std::string_view id, bool flagged) override {
    check_write();
    inner_->set_flagged(id, flagged);
  }
  void set_folder(std::string_view id, const std::optional<std::string>& folder) override {
    check_write();
    inner_->set_folder(id, folder);
  }
  void set_trashed(std::string_view id, const std::optional<std::string>& at) override {
    check_write();
    inner_->set_trashed(id, at);
  }
  std::vector<core::Folder> list_folders() override { return inner_->list_folders(); }
  core::Folder create_folder(std::string_view name) override { return inner_->create_folder(name); }
  void save_folder(const core::Folder& folder) override {
    check_write();
    inner_->save_folder(folder);
  }
  bool save_folder_if_newer(const core::Folder& folder, bool recover) override {
    return inner_->save_folder_if_newer(folder, recover);
  }
  void rename_folder(std::string_view id, std::string_view name) override { inner_->rename_folder(id, name); }
  void delete_folder(std::string_view id) override {
    check_write();
    inner_->delete_folder(id);
  }

 private:
  void check_write() {
    if (fence_) {
      bool held = false;
      std::thread([&] {
        held = !fence_->lock().try_lock();
        if (!held) fence_->lock().unlock();
      }).join();
      std::lock_guard lock(mutex_);
      writes_under_lock_.push_back(held);
    }
    if (fail_write_.load()) throw core::RuntimeError("store unavailable");
  }

  std::unique_ptr<storage::MeetingStore> inner_;
  std::shared_ptr<const window_logic::AccountFence> fence_;
  std::vector<bool> writes_under_lock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
  std::atomic<bool> fail_list_{false};
  std::atomic<bool> fail_get_{false};
  std::atomic<bool> fail_write_{false};
  std::atomic<int> lists_{0};
};

// Waits for every thread the view started and delivers what they queued.
inline void settle(HistoryView& view) {
  for (int round = 0; round < 20; ++round) {
    bool running = false;
    for (QThread* thread : view.findChildren<QThread*>()) {
      running = running || thread->isRunning();
      thread->wait();
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    if (!running && view.findChildren<QThread*>().empty()) return;
  }
}

inline window_logic::AccountBinding binding(std::string account = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b") {
  return {std::move(account), "https://api.elvarin.example"};
}

// A store with meetings in a temporary folder, a pinned zone and clock,
// and providers the test can change.
class HistoryFixture : public ::testing::Test {
 protected:
  HistoryFixture() : zone_("UTC") {
    ui_app();
    clock_.set(std::chrono::sys_days{std::chrono::year{2026} / 3 / 10} + std::chrono::hours{12});
  }

  // Saves the meetings through a store that is closed again, so the view's
  // store starts cold.
  void seed(const std::vector<core::Meeting>& meetings, const std::vector<core::Folder>& folders = {}) {
    auto writer = fixture_.open();
    for (const core::Meeting& meeting : meetings) writer->save(meeting);
    for (const core::Folder& folder : folders) writer->save_folder(folder);
  }

  std::shared_ptr<GatedStore> open_store() {
    store_ = std::make_shared<GatedStore>(fixture_.open());
    store_->watch_lock(fence);
    return store_;
  }

  HistoryProviders providers() {
    HistoryProviders p;
    p.account_fence = fence;
    p.acceptance_context = [this]() -> AcceptanceContext { return context; };
    p.read_only = [this] {
      if (read_only_throws) throw core::RuntimeError("gate unavailable");
      return read_only;
    };
    p.client = [this] { return client; };
    p.clock = &clock_;
    p.information = [this](const QString& title, const QString& text) { boxes.emplace_back(title, text); };
    return p;
  }

  std::unique_ptr<HistoryView> make_view(HistoryProviders p) {
    if (!store_) open_store();
    auto view = std::make_unique<HistoryView>(store_, std::move(p));
    view->resize(1000, 800);
    return view;
  }
  std::unique_ptr<HistoryView> make_view() { return make_view(providers()); }

  static std::vector<QString> card_titles(const HistoryView& view) {
    std::vector<QString> titles;
    for (MeetingCard* card : view.meeting_cards()) titles.push_back(card->title_label()->text());
    return titles;
  }
  static std::vector<QString> headings(const HistoryView& view) {
    std::vector<QString> result;
    for (int row = 0; row < view.list()->count(); ++row) {
      QListWidgetItem* item = view.list()->item(row);
      if (!item->data(Qt::UserRole).isValid()) result.push_back(item->data(Qt::AccessibleTextRole).toString());
    }
    return result;
  }

  test_support::ScopedTimeZone zone_;
  test_support::FakeWallClock clock_;
  storage::StoreFixture fixture_;
  std::shared_ptr<GatedStore> store_;
  core::AppConfig fence_config_;
  std::shared_ptr<window_logic::AccountFence> fence = std::make_shared<window_logic::AccountFence>(fence_config_);

  AcceptanceContext context = binding();
  bool read_only = false;
  bool read_only_throws = false;
  api::ElvarinClient* client = nullptr;
  std::vector<std::pair<QString, QString>> boxes;
};

inline core::Meeting meeting_at(std::string id, std::string started_at, std::string title) {
  return storage::make_meeting(std::move(id), std::move(started_at), std::move(title));
}

}  // namespace elvarin::ui::history

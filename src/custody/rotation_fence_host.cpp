// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/rotation_fence_host.h"

#include <utility>

#include "core/unicode.h"
#include "custody/custody_store.h"
#include "custody/key_status_reader.h"

namespace elvarin::custody {
namespace {

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || core::unicode::trim(*text).empty()) return std::nullopt;
  return text;
}

// Accounts compare trimmed and case-folded here: the account of record and
// the settled account come from different places of the host.
bool same_account(std::string_view left, std::string_view right) {
  const auto folded = [](std::string_view text) {
    return core::unicode::casefold(core::unicode::trim(core::unicode::decode(text)));
  };
  try {
    const std::u32string a = folded(left);
    return !a.empty() && a == folded(right);
  } catch (const core::UnicodeDecodeError&) {
    return false;
  }
}

bool same_key(const std::optional<std::string>& local, const std::optional<std::string>& served) {
  if (!local || !served) return false;
  const std::string a = core::unicode::trim(*local);
  return !a.empty() && a == core::unicode::trim(*served);
}

}  // namespace

std::shared_ptr<RotationFenceStore> build_rotation_fence_store() { return get_rotation_fence_store(); }

std::function<bool()> rotation_raised_provider(const RotationHost& host) {
  if (!host.rotation_fence_store()) throw RotationHostMisconfigured();
  return [&host] {
    const std::shared_ptr<RotationFenceStore> store = host.rotation_fence_store();
    if (!store) throw RotationHostMisconfigured();
    const std::optional<std::string> account = non_blank(host.account_of_record());
    if (!account) return false;
    return store->current(*account).raised();
  };
}

bool settle_rotation_fence(RotationHost& host, std::optional<std::string_view> settled_account) {
  const std::shared_ptr<RotationFenceStore> store = host.rotation_fence_store();
  if (!store) throw RotationHostMisconfigured();
  const std::optional<std::string> account = non_blank(host.account_of_record());
  if (!account || !settled_account || !same_account(*account, *settled_account)) return false;
  const KeyStatusReader* reader = host.key_status();
  if (reader == nullptr) return false;
  const KeyStatus status = reader->key_status();
  if (status.state() != KeyStatusState::KEY || !status.key_epoch()) return false;
  const std::int64_t epoch = *status.key_epoch();

  std::optional<std::string> local;
  try {
    local = host.rotation_local_key_id();
  } catch (...) {
    // An unknown local identity is no match: the fence can only rise.
    local.reset();
  }
  if (same_key(local, status.kid())) {
    store->confirm(*account, epoch);
    return false;
  }
  const bool was_raised = store->current(*account).raised();
  RotationFence now = store->raise_fence(*account, epoch);
  if (!now.raised()) now = store->confirm(*account, epoch);
  return now.raised() && !was_raised;
}

void on_key_status_settled(RotationHost& host, std::optional<std::string_view> settled_account) noexcept {
  try {
    if (!settle_rotation_fence(host, settled_account)) return;
    if (host.shutdown_in_progress()) return;
    const RotationHost::Page page = host.current_page();
    if (page == RotationHost::Page::kCustodyStatus || page == RotationHost::Page::kCustodyRestore) return;
    host.open_custody_status();
  } catch (...) {
    // The host announces the settled status whatever happened here.
  }
}

void reconcile_rotation_at_launch(CustodyStore* custody, RotationFenceStore* fences,
                                  std::optional<std::string_view> account_id) noexcept {
  try {
    if (custody == nullptr || fences == nullptr || !account_id) return;
    const std::string account(*account_id);
    if (!non_blank(account)) return;
    const RotationFence fence = fences->current(account);
    if (!fence.raised() || fence.unreadable() || !fence.raised_epoch()) return;
    const std::optional<CustodyRecord> record = custody->read_record(account, CustodyPurpose::RECOVERY);
    if (!record || record->metadata().state != CustodyState::FULL) return;
    const std::optional<std::int64_t> installed = record->key_epoch();
    if (!installed || *installed < *fence.raised_epoch()) return;
    fences->clear_if_installed(account, *installed);
  } catch (...) {
    // The fence stays as it was; restoration or the next launch clears it.
  }
}

}  // namespace elvarin::custody

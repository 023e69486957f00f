// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/rotation_fence_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/folder_fd.h"
#include "core/user_folders.h"
#include "custody/custody_ids.h"

namespace elvarin::custody {
namespace {

constexpr std::string_view kFenceFolder = "Elvarin.RotationFence";
constexpr std::string_view kFileSuffix = ".json";
constexpr std::string_view kTemporarySuffix = ".tmp";

std::optional<std::string> canonical_account(std::string_view account_id) noexcept {
  try {
    return normalized_account_id(account_id);
  } catch (...) {
    // Not a version-7 UUID: the caller answers the unreadable fence.
    return std::nullopt;
  }
}

bool is_sharing_conflict(const core::OSError& error) noexcept {
  return error.errno_value() == EACCES || error.errno_value() == EPERM;
}

// A fence folder as the file system finds it: its parent with links
// followed (device and inode), and its own name, which is never followed.
// Two paths with the same identity reach the same files.
struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
  bool operator==(const FolderIdentity&) const = default;
};

// None while the parent does not exist.
std::optional<FolderIdentity> identity_of(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.parent_path().c_str(), &info) != 0) return std::nullopt;
  return FolderIdentity{info.st_dev, info.st_ino, folder.filename().string()};
}

// The path with the links of its existing part resolved; the path itself
// when that cannot be worked out.
std::filesystem::path resolved_path(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
  return error ? folder : resolved;
}

}  // namespace

std::filesystem::path RotationFenceStore::default_folder() {
  return core::user_data_dir().parent_path() / kFenceFolder;
}

RotationFenceStore::RotationFenceStore(std::filesystem::path folder)
    : RotationFenceStore(std::move(folder), Options{}) {}

RotationFenceStore::RotationFenceStore(std::filesystem::path folder, Options options)
    : folder_(std::move(folder)),
      clock_(std::move(options.clock)),
      sleeper_(options.sleeper != nullptr ? options.sleeper : &core::system_sleeper()),
      before_step_(std::move(options.before_step)) {
  folder_ = folder_.lexically_normal();
  if (folder_.filename().empty()) folder_ = folder_.parent_path();
  if (!clock_) {
    clock_ = [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); };
  }
}

// Runs one file-system step, again after 10, 20 and 40 ms while it meets a
// sharing conflict; any other failure is final at once.
template <class Step>
auto RotationFenceStore::file_step(std::string_view name, Step&& step) {
  std::chrono::milliseconds wait = kFirstWait;
  for (int attempt = 1;; ++attempt) {
    try {
      if (before_step_) before_step_(name);
      return step();
    } catch (const core::OSError& error) {
      if (attempt >= kAttempts || !is_sharing_conflict(error)) throw;
    }
    sleeper_->sleep_for(wait);
    wait *= 2;
  }
}

RotationFence RotationFenceStore::read_file(const std::string& account) {
  // The parent is the user's own folder; the fence folder and its files are ours and never followed.
  const std::optional<std::string> text = file_step("read", [&]() -> std::optional<std::string> {
    std::optional<core::FolderFd> parent;
    try {
      parent.emplace(core::FolderFd::open(folder_.parent_path()));
    } catch (const core::OSError& error) {
      if (error.errno_value() == ENOENT) return std::nullopt;
      throw;
    }
    const std::optional<core::FolderFd> folder = parent->open_folder(folder_.filename().string());
    if (!folder) return std::nullopt;
    return folder->read(account + std::string(kFileSuffix), kMaxFenceFileBytes + 1);
  });
  if (!text) return RotationFence::down();
  if (text->size() > kMaxFenceFileBytes) return RotationFence::unreadable_fence();
  return decode_rotation_fence(*text, account).value_or(RotationFence::unreadable_fence());
}

RotationFence RotationFenceStore::load(const std::string& account) noexcept {
  if (const auto found = snapshots_.find(account); found != snapshots_.end()) return found->second;
  RotationFence fence = RotationFence::unreadable_fence();
  try {
    fence = read_file(account);
  } catch (...) {
    // A fence that cannot be read fails closed.
    fence = RotationFence::unreadable_fence();
  }
  try {
    snapshots_.insert_or_assign(account, fence);
  } catch (...) {
    // Not remembered: the file is read again at the next touch.
  }
  return fence;
}

bool RotationFenceStore::write_file(const std::string& account, const RotationFence& result) {
  try {
    const double updated_at = clock_();
    const std::string bytes = encode_rotation_fence(result, account, updated_at);
    const std::string name = account + std::string(kFileSuffix);
    const std::string temporary = account + std::string(kTemporarySuffix);
    const core::FolderFd folder = file_step("folder", [&] {
      const std::filesystem::path parent_path = folder_.parent_path();
      std::error_code ignored;
      if (!std::filesystem::exists(parent_path, ignored)) std::filesystem::create_directories(parent_path);
      core::FolderFd parent = core::FolderFd::open(parent_path);
      const std::string own = folder_.filename().string();
      if (std::optional<core::FolderFd> existing = parent.open_folder(own)) return std::move(*existing);
      core::FolderFd made = parent.make_folder(own, 0700);
      // The new folder must survive a crash with its parent.
      parent.sync();
      return made;
    });
    // A temporary left by an interrupted write would block the exclusive create.
    file_step("temporary", [&] { return folder.remove_file(temporary); });
    file_step("replace", [&] {
      folder.replace_file(name, temporary, bytes, 0600);
      return true;
    });
    return true;
  } catch (...) {
    // The snapshot stays the authority; the write is tried again at the next publish.
    return false;
  }
}

RotationFence RotationFenceStore::mutate(std::string_view account_id, std::int64_t epoch, Mutation mutation) noexcept {
  try {
    const std::optional<std::string> account = canonical_account(account_id);
    if (!account) return RotationFence::unreadable_fence();
    const std::lock_guard guard(mutex_);
    const RotationFence starting = load(*account);
    if (!is_fence_epoch(epoch)) return starting;

    RotationFence result = starting;
    if (mutation == Mutation::kClear) {
      if (starting.unreadable() || !starting.raised() || !starting.raised_epoch() || epoch < *starting.raised_epoch()) {
        return starting;
      }
      const std::optional<std::int64_t> previous = starting.last_confirmed_epoch();
      result = RotationFence::down(previous ? std::max(epoch, *previous) : epoch);
    } else {
      const RotationFence base = starting.unreadable() ? RotationFence::down() : starting;
      result = base;
      const std::optional<std::int64_t> confirmed = base.last_confirmed_epoch();
      if (mutation == Mutation::kConfirm) {
        if (!base.raised() && (!confirmed || epoch > *confirmed)) result = RotationFence::down(epoch);
      } else if (base.raised()) {
        if (epoch > *base.raised_epoch()) result = RotationFence::raised_at(epoch, confirmed);
      } else if (confirmed && epoch > *confirmed) {
        result = RotationFence::raised_at(epoch, confirmed);
      }
    }

    snapshots_.insert_or_assign(*account, result);
    if (result != starting || unpersisted_.contains(*account)) {
      if (write_file(*account, result)) {
        unpersisted_.erase(*account);
      } else {
        unpersisted_.insert(*account);
      }
    }
    return result;
  } catch (...) {
    // Only allocation can fail here; nothing answers as raised more safely.
    return RotationFence::unreadable_fence();
  }
}

RotationFence RotationFenceStore::current(std::string_view account_id) {
  const std::optional<std::string> account = canonical_account(account_id);
  if (!account) return RotationFence::unreadable_fence();
  const std::lock_guard guard(mutex_);
  return load(*account);
}

RotationFence RotationFenceStore::confirm(std::string_view account_id, std::int64_t epoch) {
  return mutate(account_id, epoch, Mutation::kConfirm);
}

RotationFence RotationFenceStore::raise_fence(std::string_view account_id, std::int64_t epoch) {
  return mutate(account_id, epoch, Mutation::kRaise);
}

RotationFence RotationFenceStore::clear_if_installed(std::string_view account_id, std::int64_t installed_epoch) {
  return mutate(account_id, installed_epoch, Mutation::kClear);
}

void RotationFenceStore::forget(std::string_view account_id) noexcept {
  try {
    const std::optional<std::string> account = canonical_account(account_id);
    if (!account) return;
    const std::lock_guard guard(mutex_);
    snapshots_.erase(*account);
    unpersisted_.erase(*account);
    const std::optional<core::FolderFd> folder =
        core::FolderFd::open(folder_.parent_path()).open_folder(folder_.filename().string());
    if (!folder) return;
    for (const std::string_view suffix : {kFileSuffix, kTemporarySuffix}) {
      try {
        file_step("remove", [&] { return folder->remove_file(*account + std::string(suffix)); });
      } catch (...) {
        // Forgetting is best effort; a file left behind reads as it was.
      }
    }
  } catch (...) {
    // No folder: nothing to delete.
  }
}

std::shared_ptr<RotationFenceStore> get_rotation_fence_store(const std::optional<std::filesystem::path>& folder) {
  static std::mutex registry_mutex;
  static std::vector<std::shared_ptr<RotationFenceStore>> registry;
  std::filesystem::path requested = folder ? *folder : RotationFenceStore::default_folder();
  requested = std::filesystem::absolute(requested).lexically_normal();
  if (requested.filename().empty()) requested = requested.parent_path();
  const std::lock_guard guard(registry_mutex);
  // A second store of the same files would answer from its own stale
  // snapshot and could publish a lowered fence over a raised one. Each
  // known store's identity is taken again here: its folder's parent may
  // have appeared since it was made.
  const std::optional<FolderIdentity> identity = identity_of(requested);
  const std::filesystem::path resolved = resolved_path(requested);
  for (const std::shared_ptr<RotationFenceStore>& store : registry) {
    if (identity ? identity_of(store->folder()) == identity : resolved_path(store->folder()) == resolved) {
      return store;
    }
  }
  registry.push_back(std::make_shared<RotationFenceStore>(requested));
  return registry.back();
}

}  // namespace elvarin::custody

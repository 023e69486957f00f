// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "custody/rotation_fence.h"

namespace elvarin::custody {

// The durable rotation fences of one folder (by default
// $XDG_DATA_HOME/Elvarin.RotationFence): per account "<id>.json", written
// through "<id>.tmp" beside it. The folder is created 0700 and never
// followed as a link, files are 0600, and every durable step is synced
// with its folder.
//
// An account's file is read once, on its first touch; from then on the
// in-memory snapshot is the authority, also after a failed write, which is
// retried at the account's next publish. A missing file is a down fence; a
// file that cannot be read or fails any check is the unreadable fence,
// which counts as raised until a settlement repairs it.
//
// Account ids are accepted in any letter case; an id that is not a
// version-7 UUID answers the unreadable fence and touches nothing. No
// operation raises.
//
// Thread: any. One re-entrant lock covers loading, mutation and
// publishing, so a compare-and-raise is atomic within the process; use
// get_rotation_fence_store so that one store serves each folder. No claim
// is made across processes.
class RotationFenceStore {
 public:
  // Wall-clock Unix seconds.
  using Clock = std::function<double()>;
  // Called with a step name before each file-system step ("read", "folder",
  // "temporary", "replace", "remove"); a test makes a step fail by raising
  // core::OSError from it.
  using FileStep = std::function<void(std::string_view step)>;

  struct Options {
    Clock clock;                       // default: the system clock
    core::Sleeper* sleeper = nullptr;  // default: the system sleeper; must outlive the store
    FileStep before_step;
  };

  // Attempts of a file-system step that meets a sharing conflict (EACCES,
  // EPERM), and the waits between them.
  static constexpr int kAttempts = 4;
  static constexpr std::chrono::milliseconds kFirstWait{10};

  // $XDG_DATA_HOME/Elvarin.RotationFence.
  static std::filesystem::path default_folder();

  // Reads and creates nothing.
  explicit RotationFenceStore(std::filesystem::path folder);
  RotationFenceStore(std::filesystem::path folder, Options options);
  RotationFenceStore(const RotationFenceStore&) = delete;
  RotationFenceStore& operator=(const RotationFenceStore&) = delete;

  const std::filesystem::path& folder() const noexcept { return folder_; }

  RotationFence current(std::string_view account_id);
  // Records `epoch` as this device's; never lowers a raised fence.
  RotationFence confirm(std::string_view account_id, std::int64_t epoch);
  // Raises for an epoch beyond the confirmed history; a first sighting
  // (no confirmed epoch) never raises.
  RotationFence raise_fence(std::string_view account_id, std::int64_t epoch);
  // Clears a readable raised fence when `installed_epoch` reaches it.
  RotationFence clear_if_installed(std::string_view account_id, std::int64_t installed_epoch);
  // Drops the account's snapshot and retry mark and deletes its files,
  // ignoring failures.
  void forget(std::string_view account_id) noexcept;

 private:
  enum class Mutation { kConfirm, kRaise, kClear };

  RotationFence mutate(std::string_view account_id, std::int64_t epoch, Mutation mutation) noexcept;
  RotationFence load(const std::string& account) noexcept;
  RotationFence read_file(const std::string& account);
  // Publishes `result`; true when the file now holds it.
  bool write_file(const std::string& account, const RotationFence& result);
  template <class Step>
  auto file_step(std::string_view name, Step&& step);

  std::filesystem::path folder_;
  Clock clock_;
  core::Sleeper* sleeper_;
  FileStep before_step_;

  std::recursive_mutex mutex_;
  std::map<std::string, RotationFence> snapshots_;
  std::set<std::string> unpersisted_;
};

// The one store of the resolved folder (default_folder() when none is
// given), created on first use and kept for the life of the process. Paths
// that reach the same folder (links on the way followed, compared by device
// and inode) share it.
std::shared_ptr<RotationFenceStore> get_rotation_fence_store(
    const std::optional<std::filesystem::path>& folder = std::nullopt);

}  // namespace elvarin::custody

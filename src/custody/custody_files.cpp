// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_files.h"

#include <cerrno>
#include <exception>
#include <utility>

#include "core/error.h"
#include "core/files.h"
#include "core/user_folders.h"
#include "custody/custody_error.h"
#include "custody/custody_ids.h"
#include "custody/custody_seal.h"

namespace elvarin::custody {
namespace {

using core::FolderFd;

constexpr std::string_view kCustodyDataFolder = "Elvarin.Custody";
constexpr std::string_view kCheckpointsFolder = "checkpoints";

[[noreturn]] void fail(CustodyFailure code) { throw CustodyError(code); }

// Runs a file-system step, turning its failure into the store's codes:
// `on_link` for a link (or a non-folder where a folder belongs),
// "storage_failure" for the rest. An errno says nothing of what the entry
// is (EINVAL also comes from a file system that cannot sync), so damage is
// decided by looking at the entry, never by the code.
template <class F>
decltype(auto) file_step(F&& step, std::optional<CustodyFailure> on_link = std::nullopt) {
  try {
    return step();
  } catch (const CustodyError&) {
    throw;
  } catch (const core::OSError& error) {
    if (on_link && (error.errno_value() == ELOOP || error.errno_value() == ENOTDIR)) fail(*on_link);
    fail(CustodyFailure::STORAGE_FAILURE);
  } catch (const std::exception&) {
    fail(CustodyFailure::STORAGE_FAILURE);
  }
}

// An entry planted where one of our files belongs: anything but a regular
// file or a link (a link is the caller's `on_link`).
bool is_planted(const FolderFd& folder, std::string_view name) noexcept {
  try {
    const std::optional<FolderFd::EntryKind> kind = folder.kind_of(name);
    return kind == FolderFd::EntryKind::kFolder || kind == FolderFd::EntryKind::kOther;
  } catch (...) {
    // Not known to be planted: the read's own failure stands.
    return false;
  }
}

std::optional<FolderFd> open_child(const FolderFd& parent, std::string_view name) {
  return file_step([&] { return parent.open_folder(name); }, CustodyFailure::DOMAIN_CONFLICT);
}

FolderFd make_child(const FolderFd& parent, std::string_view name) {
  return file_step([&] { return parent.make_folder(name, 0700); }, CustodyFailure::DOMAIN_CONFLICT);
}

}  // namespace

std::filesystem::path CustodyFiles::default_root() {
  return core::user_data_dir().parent_path() / kCustodyDataFolder / kCheckpointsFolder;
}

CustodyFiles::CustodyFiles(std::filesystem::path root) : root_(std::move(root)) {
  root_ = root_.lexically_normal();
  if (root_.filename().empty()) root_ = root_.parent_path();
  if (root_ == default_root()) {
    // The custody data folder is ours too: never followed either.
    base_ = root_.parent_path().parent_path();
    owned_ = {std::string(kCustodyDataFolder), std::string(kCheckpointsFolder)};
  } else {
    base_ = root_.has_parent_path() ? root_.parent_path() : std::filesystem::path(".");
    owned_ = {root_.filename().string()};
  }
}

std::optional<FolderFd> CustodyFiles::open_chain(bool create) const {
  std::optional<FolderFd> folder;
  if (create) {
    file_step([&] { core::ensure_private_directory(base_); });
  }
  try {
    folder.emplace(FolderFd::open(base_));
  } catch (const core::OSError& error) {
    if (!create && error.errno_value() == ENOENT) return std::nullopt;
    fail(CustodyFailure::STORAGE_FAILURE);
  }
  for (const std::string& name : owned_) {
    std::optional<FolderFd> child = open_child(*folder, name);
    if (!child) {
      if (!create) return std::nullopt;
      child.emplace(make_child(*folder, name));
      // The new entry must survive a crash with the folder holding it.
      sync(*folder);
    }
    folder.emplace(std::move(*child));
  }
  return folder;
}

std::optional<FolderFd> CustodyFiles::open_root() const { return open_chain(false); }

std::optional<FolderFd> CustodyFiles::open_account(std::string_view account_id) const {
  const std::optional<FolderFd> root = open_root();
  if (!root) return std::nullopt;
  return open_child(*root, account_id);
}

FolderFd CustodyFiles::ensure_account(std::string_view account_id) const {
  if (std::optional<FolderFd> account = open_account(account_id)) return std::move(*account);
  const std::optional<FolderFd> root = open_chain(true);
  FolderFd account = make_child(*root, account_id);
  sync(*root);
  return account;
}

std::optional<FolderFd::EntryKind> CustodyFiles::kind_of(const FolderFd& folder, std::string_view name) {
  return file_step([&] { return folder.kind_of(name); });
}

std::vector<FolderFd::Entry> CustodyFiles::entries(const FolderFd& folder) {
  return file_step([&] { return folder.entries(); });
}

std::optional<std::string> CustodyFiles::read(const FolderFd& folder, std::string_view name, std::size_t limit,
                                              CustodyFailure on_link) {
  try {
    return file_step([&] { return folder.read(name, limit); }, on_link);
  } catch (const CustodyError& error) {
    if (error.code() == CustodyFailure::STORAGE_FAILURE && is_planted(folder, name)) fail(CustodyFailure::CORRUPT);
    throw;
  }
}

void CustodyFiles::create(const FolderFd& folder, std::string_view name, std::string_view bytes) {
  file_step([&] {
    folder.create_file(name, bytes, 0600);
    folder.sync();
  });
}

void CustodyFiles::write_durable(const FolderFd& folder, std::string_view name, std::string_view bytes,
                                 const std::function<void()>& after_temporary) {
  std::string temporary(name);
  temporary.append(".").append(random_hex(kTemporaryRandomBytes)).append(kTemporarySuffix);
  file_step([&] { folder.create_file(temporary, bytes, 0600); });
  try {
    if (after_temporary) after_temporary();
    file_step([&] { folder.rename_file(temporary, name); });
  } catch (...) {
    // The temporary is never evidence; leaving it would only waste space.
    try {
      folder.remove_file(temporary);
    } catch (...) {
      // A stray temporary is removed by the next clean-up.
    }
    throw;
  }
}

void CustodyFiles::touch(const FolderFd& folder, std::string_view name) {
  file_step([&] {
    folder.touch_file(name, 0600);
    folder.sync();
  });
}

bool CustodyFiles::remove(const FolderFd& folder, std::string_view name) {
  return file_step([&] { return folder.remove_file(name); });
}

void CustodyFiles::sync(const FolderFd& folder) {
  file_step([&] { folder.sync(); });
}

bool CustodyFiles::is_temporary_of(std::string_view name, std::string_view target) noexcept {
  constexpr std::size_t kRandomCharacters = 2 * kTemporaryRandomBytes;
  if (name.size() != target.size() + 1 + kRandomCharacters + kTemporarySuffix.size()) return false;
  if (!name.starts_with(target) || name[target.size()] != '.' || !name.ends_with(kTemporarySuffix)) return false;
  return is_lower_hex(name.substr(target.size() + 1, kRandomCharacters), kRandomCharacters);
}

}  // namespace elvarin::custody

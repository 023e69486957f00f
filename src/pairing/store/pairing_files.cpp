// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/store/pairing_files.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/error.h"
#include "core/user_folders.h"
#include "pairing/store/pairing_encoding.h"
#include "pairing/store/pairing_secrets_error.h"
#include "security/secure_random.h"

namespace elvarin::pairing {
namespace {

using core::FolderFd;

// Runs a file-system step: a link (or a non-folder where a folder belongs)
// is CORRUPT, every other failure STORAGE_FAILURE.
template <class F>
decltype(auto) file_step(F&& step) {
  try {
    return step();
  } catch (const PairingSecretsError&) {
    throw;
  } catch (const core::OSError& error) {
    if (error.errno_value() == ELOOP || error.errno_value() == ENOTDIR) fail(PairingSecretsFailure::CORRUPT);
    fail(PairingSecretsFailure::STORAGE_FAILURE);
  } catch (const core::ValueError&) {
    fail(PairingSecretsFailure::CORRUPT);
  } catch (const std::exception&) {
    fail(PairingSecretsFailure::STORAGE_FAILURE);
  }
}

bool is_lower_hex(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The real path of a user folder, resolved once per process: later
// stores on the same folder reuse it. The missing tail of a folder not yet
// made is kept as written.
std::filesystem::path resolved_once(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::filesystem::path> resolved;
  const std::lock_guard guard(mutex);
  const auto found = resolved.find(folder);
  if (found != resolved.end()) return found->second;
  std::error_code error;
  std::filesystem::path real = std::filesystem::weakly_canonical(folder, error);
  // Unresolvable now (a folder we may not read): the path as given, tried again later.
  if (error) return folder;
  resolved.emplace(folder, real);
  return real;
}

}  // namespace

std::filesystem::path PairingFiles::default_root() {
  return core::user_data_dir().parent_path() / "Elvarin.Custody" / "pairing";
}

PairingFiles::PairingFiles(std::filesystem::path root, CreateFile create_file, CrashPoint crash_point)
    : root_(std::filesystem::absolute(std::move(root)).lexically_normal()),
      create_file_(std::move(create_file)),
      crash_point_(std::move(crash_point)) {
  if (root_.filename().empty()) root_ = root_.parent_path();
  // Ours: the program's folder and what it holds. The user's: everything above.
  std::filesystem::path base = root_;
  std::vector<std::filesystem::path> ours;
  for (int level = 0; level < 2 && base.has_relative_path(); ++level) {
    ours.insert(ours.begin(), base.filename());
    base = base.parent_path();
  }
  for (const std::filesystem::path& name : ours) below_ /= name;
  base_ = base.has_relative_path() ? resolved_once(base) : base;
  if (!create_file_) {
    create_file_ = [](const FolderFd& folder, std::string_view name, std::string_view bytes) {
      folder.create_file(name, bytes, 0600);
    };
  }
}

std::optional<FolderFd> PairingFiles::open_base(bool create) const {
  std::optional<FolderFd> existing = file_step([&]() -> std::optional<FolderFd> {
    try {
      return FolderFd::open(base_);
    } catch (const core::OSError& error) {
      if (error.errno_value() == ENOENT) return std::nullopt;
      throw;
    }
  });
  if (existing || !create) return existing;
  // A data folder not made yet: made here, each new entry synced.
  std::optional<FolderFd> folder = file_step([&] { return FolderFd::open(base_.root_path()); });
  std::filesystem::path reached = base_.root_path();
  for (const std::filesystem::path& part : base_.relative_path()) {
    const std::string name = part.string();
    reached /= part;
    if (!file_step([&] { return folder->kind_of(name); })) {
      (void)file_step([&] { return folder->make_folder(name, 0700); });
      sync(*folder);
    }
    // The user's own folders: a link here is followed.
    folder.emplace(file_step([&] { return FolderFd::open(reached); }));
  }
  return folder;
}

std::optional<FolderFd> PairingFiles::walk(bool create) const {
  std::optional<FolderFd> folder = open_base(create);
  if (!folder) return std::nullopt;
  for (const std::filesystem::path& part : below_) {
    const std::string name = part.string();
    std::optional<FolderFd> child = file_step([&] { return folder->open_folder(name); });
    if (!child) {
      if (!create) return std::nullopt;
      child.emplace(file_step([&] { return folder->make_folder(name, 0700); }));
      // The new entry must survive a crash with the folder holding it.
      sync(*folder);
    }
    folder.emplace(std::move(*child));
  }
  return folder;
}

std::optional<FolderFd> PairingFiles::open_root() const { return walk(false); }

std::optional<FolderFd> PairingFiles::open_account(std::string_view account_id) const {
  require_identifier(account_id);
  const std::optional<FolderFd> root = open_root();
  if (!root) return std::nullopt;
  return file_step([&] { return root->open_folder(account_id); });
}

FolderFd PairingFiles::ensure_account(std::string_view account_id) const {
  require_identifier(account_id);
  if (std::optional<FolderFd> account = open_account(account_id)) return std::move(*account);
  const std::optional<FolderFd> root = walk(true);
  FolderFd account = file_step([&] { return root->make_folder(account_id, 0700); });
  sync(*root);
  const std::filesystem::path resolved = resolved_root();
  if (resolved.has_parent_path() && resolved != resolved.root_path()) {
    const std::optional<FolderFd> parent = file_step([&] { return FolderFd::open(resolved.parent_path()); });
    if (parent) sync(*parent);
  }
  return account;
}

std::optional<FolderFd::EntryKind> PairingFiles::kind_of(const FolderFd& folder, std::string_view name) const {
  return file_step([&] { return folder.kind_of(name); });
}

std::vector<std::string> PairingFiles::names(const FolderFd& folder) const {
  std::vector<std::string> names;
  for (FolderFd::Entry& entry : file_step([&] { return folder.entries(); })) names.push_back(std::move(entry.name));
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> PairingFiles::read(const FolderFd& folder, std::string_view name, std::size_t limit) const {
  try {
    return file_step([&] { return folder.read(name, limit); });
  } catch (const PairingSecretsError& error) {
    // Something planted where our file belongs is damage, not a failing disk.
    if (error.code() == PairingSecretsFailure::STORAGE_FAILURE) {
      const std::optional<FolderFd::EntryKind> kind = kind_of(folder, name);
      if (kind && *kind != FolderFd::EntryKind::kFile) fail(PairingSecretsFailure::CORRUPT);
    }
    throw;
  }
}

void PairingFiles::publish(const FolderFd& folder, std::string_view name, std::string_view bytes,
                           std::string_view step) const {
  std::string temporary(name);
  temporary.append(".").append(security::random_hex(kTemporaryRandomBytes)).append(kTemporarySuffix);
  try {
    file_step([&] { create_file_(folder, temporary, bytes); });
    crash_point(std::string(step) + ".temporary");
    file_step([&] { folder.rename_file(temporary, name); });
  } catch (...) {
    // A temporary is never evidence; the next listing removes one left here.
    try {
      folder.remove_file(temporary);
    } catch (...) {
    }
    throw;
  }
  crash_point(step);
}

bool PairingFiles::remove(const FolderFd& folder, std::string_view name, std::string_view step) const {
  const bool removed = file_step([&] { return folder.remove_file(name); });
  sync(folder);
  crash_point(step);
  return removed;
}

void PairingFiles::sync(const FolderFd& folder) const {
  file_step([&] { folder.sync(); });
}

bool PairingFiles::is_temporary_of(std::string_view name, std::string_view target) noexcept {
  constexpr std::size_t kRandom = 2 * kTemporaryRandomBytes;
  if (name.size() != target.size() + 1 + kRandom + kTemporarySuffix.size()) return false;
  if (!name.starts_with(target) || name[target.size()] != '.' || !name.ends_with(kTemporarySuffix)) return false;
  return is_lower_hex(name.substr(target.size() + 1, kRandom));
}

}  // namespace elvarin::pairing

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/file_vault.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/error.h"
#include "core/files.h"
#include "core/user_folders.h"
#include "elvarin/build_settings.h"
#include "security/zero_buffer.h"

namespace elvarin::security {

namespace {

// Keeps each secret in a file whose name is a hash of service and secret name, so a lookup needs
// no index. The three operations derive the same path through entry_path and run inside
// as_vault_failure, which turns file errors into KeyVaultUnavailable. Only storing creates or
// repairs the folder; reading and deleting work with whatever is there.
std::string entry_file_name(std::string_view service, std::string_view name) {
  // Length-prefixed so ("ab", "c") and ("a", "bc") never share a file.
  const std::string input = fmt::format("{}:{}{}", service.size(), service, name);
  // The hash input for ("ab", "c") is "2:abc" and for ("a", "bc") "1:abc". SHA-256 gives 32 bytes,
  // so the finished name is "entry-" plus 64 hex digits. Changing either format orphans the
  // entries already stored.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw KeyVaultError("The development file vault could not name an entry.");
  }
  std::string hex = "entry-";
  for (unsigned int i = 0; i < length; ++i) {
    hex += fmt::format("{:02x}", digest[i]);
  }
  return hex;
}

// Runs the step and hands back its result. Exceptions other than the three types caught here pass
// through unchanged.
template <class Step>
auto as_vault_failure(Step step) {
  try {
    return step();
  } catch (const core::OSError& e) {
    throw KeyVaultUnavailable(e.errno_value());
  } catch (const core::ValueError&) {
    // Oversized or changing under us: not an entry we can trust.
    throw KeyVaultUnavailable(EIO);
  } catch (const std::filesystem::filesystem_error& e) {
    throw KeyVaultUnavailable(e.code().value());
  }
}

}  // namespace

std::filesystem::path FileVault::default_folder() { return core::user_data_dir() / "dev-vault"; }

FileVault::FileVault(std::filesystem::path folder, std::string service)
    : folder_(std::move(folder)), service_(std::move(service)) {
  if constexpr (build::kPackagedBuild) {
    throw core::RuntimeError("The development file vault is not part of this build.");
  }
}

std::filesystem::path FileVault::entry_path(std::string_view name) const {
  return folder_ / entry_file_name(service_, name);
}

// The mode is set again on every store, so a folder that was widened between two stores is
// narrowed before the next secret goes in.
void FileVault::ensure_folder() const {
  core::ensure_private_directory(folder_);
  // An existing folder may have been created wider by hand.
  if (::chmod(folder_.c_str(), 0700) != 0) {
    core::raise_os_error("The development file vault folder could not be protected.", errno);
  }
}

std::optional<SecureBytes> FileVault::get_secret(std::string_view name) {
  return as_vault_failure([&]() -> std::optional<SecureBytes> {
    std::string bytes;
    // Only a file that does not exist reads as none. Other failures leave this inner catch and
    // reach as_vault_failure, so they are not mistaken for an absent secret.
    try {
      bytes = core::read_bytes_bounded(entry_path(name), kMaxEntryBytes, /*refuse_links=*/true);
    } catch (const core::FileNotFoundError&) {
      return std::nullopt;
    }
    SecureBytes value = SecureBytes::copy_of(bytes);
    // A std::string does not clear its memory when destroyed, so the plain copy is wiped by hand
    // once the secure one exists.
    zero_buffer(bytes);
    return value;
  });
}

void FileVault::set_secret(std::string_view name, std::string_view value) {
  as_vault_failure([&] {
    ensure_folder();
    core::atomic_write_bytes(entry_path(name), value, 0600);
    return true;
  });
}

void FileVault::delete_secret(std::string_view name) {
  as_vault_failure([&] {
    const std::filesystem::path path = entry_path(name);
    // ENOENT covers a missing folder as well as a missing file, so deleting before anything was
    // stored succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      core::raise_os_error("The development file vault entry could not be removed.", errno);
    }
    return true;
  });
}

}  // namespace elvarin::security

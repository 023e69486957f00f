// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace elvarin::security {

// Security framework status values the Keychain vault interprets.
namespace keychain_status {
inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::int32_t kItemNotFound = -25300;
inline constexpr std::int32_t kInteractionNotAllowed = -25308;
inline constexpr std::int32_t kInteractionRequired = -25315;
inline constexpr std::int32_t kAuthFailed = -25293;
inline constexpr std::int32_t kUserCanceled = -128;
// The vault's own: time-outs, a latched lane, a failed native call wrapper.
inline constexpr std::int32_t kNotAvailable = -25291;
inline constexpr std::int32_t kMissingEntitlement = -34018;
// The vault's own: a success that returned no value.
inline constexpr std::int32_t kParam = -50;
// The vault's own: a stored value that is not valid UTF-8.
inline constexpr std::int32_t kDecode = -26275;

// The four statuses meaning the Keychain wanted to interact with the user.
bool is_interaction(std::int32_t status) noexcept;
}  // namespace keychain_status

// The options word of the adapter calls.
enum class KeychainStore : std::uint32_t {
  kLegacy = 0,          // the file-based Keychain
  kDataProtection = 1,  // the data-protection Keychain of the access group
};

// The call contract of the maker's native adapter libElvarinKeychain.dylib
// (one method per export). Every operation runs without any user interface
// and reports a needed interaction as an interaction status. Text arguments
// are non-empty UTF-8 without a zero byte.
//
// Thread: the vault calls it from its lane threads, one call at a time.
class KeychainNativeClient {
 public:
  virtual ~KeychainNativeClient();

  virtual std::int32_t initialize() = 0;
  virtual std::int32_t set_access_group(std::string_view access_group) = 0;
  // 0 usable, kMissingEntitlement when not entitled, other failure.
  virtual std::int32_t probe_data_protection(std::string_view service) = 0;
  // On success *value and *length describe memory the adapter allocated
  // (length 0: an empty value). Whenever *value is set, success or not,
  // the caller copies what it needs and hands it to free_password.
  virtual std::int32_t copy_password(std::string_view service, std::string_view account, KeychainStore store,
                                     const std::byte** value, std::size_t* length) = 0;
  // An empty value is passed as a valid pointer to one zero byte, length 0.
  virtual std::int32_t set_password(std::string_view service, std::string_view account, KeychainStore store,
                                    const std::byte* value, std::size_t length) = 0;
  virtual std::int32_t delete_password(std::string_view service, std::string_view account, KeychainStore store) = 0;
  virtual void free_password(const std::byte* value, std::size_t length) = 0;
};

// Loads the adapter library at `library` (dlopen) and binds its seven
// exports. A missing library or export fails with RuntimeError "The
// Keychain adapter is unavailable."; the client refuses an identifier that
// is empty or holds a zero byte with ValueError "Keychain identifiers must
// be nonempty UTF-8 strings.".
std::shared_ptr<KeychainNativeClient> load_keychain_adapter(const std::filesystem::path& library);

}  // namespace elvarin::security

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/keychain_native_client.h"

#include <dlfcn.h>

#include <string>

#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::security {

namespace keychain_status {
// Reaches the Keychain through a dynamically loaded C library. load_keychain_adapter opens the
// library and binds its exports to function pointers; each method then checks its text arguments
// and forwards to one pointer. Statuses come back unjudged, while bad identifiers and a library
// that cannot be bound are exceptions. Loading does not initialise the adapter: the caller still
// has to call initialize and set_access_group.
bool is_interaction(std::int32_t status) noexcept {
  // For example, -128 (kUserCanceled) gives true, while -25300 (kItemNotFound) gives false, since
  // an absent item is an answer and not a request for the user.
  return status == kInteractionNotAllowed || status == kInteractionRequired || status == kAuthFailed ||
         status == kUserCanceled;
}
}  // namespace keychain_status

KeychainNativeClient::~KeychainNativeClient() = default;

namespace {

using InitializeFn = std::int32_t (*)();
using TextFn = std::int32_t (*)(const char*);
using CopyFn = std::int32_t (*)(const char*, const char*, std::uint32_t, void**, std::size_t*);
using SetFn = std::int32_t (*)(const char*, const char*, std::uint32_t, const void*, std::size_t);
using DeleteFn = std::int32_t (*)(const char*, const char*, std::uint32_t);
using FreeFn = void (*)(void*, std::size_t);

// Returns an owned copy because a string_view need not end in a zero byte, which the C calls rely
// on. An embedded zero byte is refused since C would cut the name there and address another item:
// "ab\0c" would become "ab".
std::string identifier(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos || !core::unicode::is_valid_utf8(text)) {
    throw core::ValueError("Keychain identifiers must be nonempty UTF-8 strings.");
  }
  return std::string(text);
}

class DylibKeychainClient final : public KeychainNativeClient {
 public:
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of a later call; RTLD_LOCAL
  // keeps the library's symbols from being used to resolve those of others.
  explicit DylibKeychainClient(const std::filesystem::path& library)
      : handle_(::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
      throw core::RuntimeError("The Keychain adapter is unavailable.");
    }
    // A missing export throws out of the constructor, so a client that exists has all its pointers
    // set and the methods need no null checks.
    bind(initialize_, "ElvarinKeychainInitialize");
    bind(set_access_group_, "ElvarinKeychainSetAccessGroup");
    bind(probe_, "ElvarinKeychainProbeDataProtection");
    bind(copy_, "ElvarinKeychainCopyPassword");
    bind(set_, "ElvarinKeychainSetPassword");
    bind(delete_, "ElvarinKeychainDeletePassword");
    bind(free_, "ElvarinKeychainFree");
  }
  // The library stays loaded: a timed-out call may still be running in it.
  ~DylibKeychainClient() override = default;

  std::int32_t initialize() override { return initialize_(); }
  std::int32_t set_access_group(std::string_view group) override {
    // The temporary string lives until the end of the full expression, so the pointer is valid
    // during the native call but not after it.
    return set_access_group_(identifier(group).c_str());
  }
  std::int32_t probe_data_protection(std::string_view service) override { return probe_(identifier(service).c_str()); }
  std::int32_t copy_password(std::string_view service, std::string_view account, KeychainStore store,
                             const std::byte** value, std::size_t* length) override {
    // The export writes through a void**, so a local takes the pointer and is then handed over
    // whatever the status is. The caller can thus free memory that came with a failure. If an
    // identifier is refused, *value and *length stay untouched.
    void* out = nullptr;
    const std::int32_t status = copy_(identifier(service).c_str(), identifier(account).c_str(),
                                      static_cast<std::uint32_t>(store), &out, length);
    *value = static_cast<const std::byte*>(out);
    return status;
  }
  std::int32_t set_password(std::string_view service, std::string_view account, KeychainStore store,
                            const std::byte* value, std::size_t length) override {
    return set_(identifier(service).c_str(), identifier(account).c_str(), static_cast<std::uint32_t>(store), value,
                length);
  }
  std::int32_t delete_password(std::string_view service, std::string_view account, KeychainStore store) override {
    return delete_(identifier(service).c_str(), identifier(account).c_str(), static_cast<std::uint32_t>(store));
  }
  void free_password(const std::byte* value, std::size_t length) override {
    // The export takes a non-const pointer, hence the cast. The length must be the one
    // copy_password reported for this memory.
    free_(const_cast<std::byte*>(value), length);
  }

 private:
  // dlsym yields an untyped address, so nothing checks that the slot's signature matches the
  // export. Changing one of the function aliases means changing the library with it.
  template <class Fn>
  void bind(Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(::dlsym(handle_, name));
    if (slot == nullptr) {
      throw core::RuntimeError("The Keychain adapter is unavailable.");
    }
  }

  // Never passed to dlclose; the bound pointers stay valid for the life of the process.
  void* handle_;
  InitializeFn initialize_ = nullptr;
  TextFn set_access_group_ = nullptr;
  TextFn probe_ = nullptr;
  CopyFn copy_ = nullptr;
  SetFn set_ = nullptr;
  DeleteFn delete_ = nullptr;
  FreeFn free_ = nullptr;
};

}  // namespace

std::shared_ptr<KeychainNativeClient> load_keychain_adapter(const std::filesystem::path& library) {
  return std::make_shared<DylibKeychainClient>(library);
}

}  // namespace elvarin::security

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"

namespace elvarin::test_support::fake_backend {

// What the fake service keeps for accounts under the zero-access mode: the
// content mode and its sealing transitions, the registered user key, the
// signed key-epoch archive, the recovery authority document and the
// operator's recovery-copy slot. Tests reach into it through with().
// Thread-safe: with() holds the one lock.
class KeyStore {
 public:
  using Object = std::pair<std::string, std::string>;  // (obj, id)

  struct Sealing {
    std::string content_mode = "plaintext";  // "plaintext", "sealing" or "sealed"
    // Sent as given; absent leaves the member out of the record.
    std::optional<core::json::Value> sealing_required = core::json::Value(nullptr);
    bool sealing_enabled = true;
    std::optional<std::string> sealing_started_at;
    bool sealed_v2_ready = false;
    std::set<Object> plaintext;  // objects still to seal before the account can be sealed
    std::set<Object> sealed;
    std::int64_t revision = 0;  // the last revision a sealed object was given
  };

  // The keys of one epoch of a built archive. Test keys: the seed is kept so
  // tests can sign or check whatever they like.
  struct EpochKeys {
    std::int64_t epoch = 0;
    std::string key_id;
    std::array<std::byte, 32> uak_seed{};
    std::array<std::byte, 32> uak_public_key{};
    std::array<std::byte, 32> uk_public_key{};
  };

  struct Archive {
    std::vector<core::json::Value> entries;  // wire entries, in epoch order
    std::int64_t current_epoch = 1;
    std::string digest;  // empty while the account is at epoch 1
    std::size_t page_size = 64;
    std::vector<EpochKeys> keys;  // epochs 1 to current_epoch
  };

  struct RecoveryCopy {
    std::optional<core::json::Value> slot;  // the operator custodian, when any
    // The next writes answer 403 "step_up_required", one each.
    int step_up_demands = 0;
    struct Replay {
      std::string body;
      int status = 0;
      std::string answer;
    };
    std::map<std::string, Replay> replays;  // by idempotency key
  };

  struct Account {
    Sealing sealing;
    std::optional<core::json::Value> user_key;
    Archive archive;
    RecoveryCopy recovery;
    // The custody journal, oldest first, as GET /v1/me/crypto-events pages it.
    std::vector<core::json::Value> crypto_events;
  };

  struct Data {
    std::map<std::string, Account> accounts;     // by account id
    std::optional<core::json::Value> authority;  // none: the authority is unavailable
  };

  // Seeds the zero-access account: protection required, no key yet.
  KeyStore();

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(data_);
  }

  // Replaces the account's archive with a chain of `transitions` signed
  // transitions (epochs 1 to transitions, current epoch transitions + 1),
  // served `page_size` entries a page, and registers the current epoch's
  // key as the account's user key. Returns the keys of every epoch.
  std::vector<EpochKeys> build_archive(const std::string& account_id, int transitions, std::size_t page_size = 64);
  // The same over the test's own keys of epochs 1 to N, in order: real
  // Ed25519 UAK pairs (entry e is signed with the seed of epoch e), the UK
  // public keys and key ids the user key and the descriptors name.
  // std::invalid_argument when the epochs do not run 1 to N or a UAK public
  // key is not its seed's.
  void build_archive_from(const std::string& account_id, std::vector<EpochKeys> supplied, std::size_t page_size = 64);

  // Registers a user key for the account whose recovery blob opens with
  // fresh real recovery words (the product's word codec), and returns those
  // words. The key id is a fixed version-7 id; the revision is 1.
  std::string seed_recovery_words(const std::string& account_id);

  // The wire entries of such a chain for any account, without storing
  // anything: for tests that script their own pages.
  static std::vector<core::json::Value> signed_entries(const std::string& account_id, int transitions,
                                                       std::vector<EpochKeys>* keys = nullptr);
  // The wire entries of the chain over `keys` (epochs 1 to N), signed for
  // `account_id`, whichever account serves them.
  static std::vector<core::json::Value> signed_entries(const std::string& account_id,
                                                       const std::vector<EpochKeys>& keys);
  // A wire page as the service writes one.
  static core::json::Value archive_page(std::vector<core::json::Value> entries, std::int64_t current_epoch,
                                        const std::string& digest, std::optional<std::string> next_cursor);

 private:
  std::mutex mutex_;
  Data data_;
};

// The authority document of an RSA public key, as the service publishes
// it: "alg", "jwk" (e, n, alg, kid, kty, use), "kid", "fingerprint_hex",
// "recipient_key_id" and "fingerprint_sha256" (base64url and hex SHA-256 of
// the key's DER SubjectPublicKeyInfo).
core::json::Value recovery_authority_document(EVP_PKEY* rsa_key, const std::string& kid = "authority-1",
                                              const std::string& recipient_key_id = "recipient-1");

}  // namespace elvarin::test_support::fake_backend

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "security/key_vault_error.h"
#include "security/secure_bytes.h"
#include "support/fault_vault.h"
#include "support/temp_dir.h"

namespace elvarin::pairing::testing {

namespace fs = std::filesystem;

// What both pairing stores' tests share: identifiers, clocks, byte patterns,
// failure tokens and a store over a private root.

inline const std::string kAccount = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01";
inline const std::string kOtherAccount = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9aff";
inline const std::string kSession = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03";
inline const std::string kOtherSession = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a0f";
inline const std::string kKid = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02";
inline constexpr double kNow = 1767225600.0;
inline constexpr double kMonotonicNow = 5000.0;

inline security::SecureBytes filled(std::size_t size, int value) {
  security::SecureBytes bytes(static_cast<std::int64_t>(size));
  for (std::size_t i = 0; i < size; ++i) bytes.data()[i] = static_cast<std::byte>((value + i) & 0xff);
  return bytes;
}

inline std::vector<std::byte> plain(std::size_t size, int value) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((value + i) & 0xff);
  return bytes;
}

// How a call ends: "none", the store error's token, a vault suspension, or
// anything else as unexpected.
template <class StoreError, class Call>
std::string failure_token_of(Call&& call) {
  try {
    call();
  } catch (const StoreError& error) {
    return std::string(to_token(error.code()));
  } catch (const security::KeyVaultInteractionRequired&) {
    return "interaction_required";
  } catch (const security::KeyVaultUnavailable& error) {
    return "unavailable:" + std::to_string(error.status());
  } catch (const std::exception& error) {
    return std::string("unexpected:") + error.what();
  }
  return "none";
}

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A Store over a private root "Elvarin.Custody/<folder>" and a
// fault-injecting in-memory vault whose entries are named
// "<entry prefix><account>.<session>", with a wall clock the test moves.
template <class Store>
class SecretStoreTest : public ::testing::Test {
 protected:
  SecretStoreTest(std::string folder_name, std::string entry_prefix)
      : folder_name_(std::move(folder_name)), entry_prefix_(std::move(entry_prefix)) {}

  virtual typename Store::Options options() {
    typename Store::Options o;
    o.pairing_root = root();
    o.wall_clock = [this] { return wall_; };
    return o;
  }
  Store& store() {
    if (!store_) store_ = std::make_unique<Store>(vault_, options());
    return *store_;
  }
  // A fresh start for the next case of a table: no files, no vault entries.
  void reset() {
    store_.reset();
    fs::remove_all(root());
    vault_ = std::make_shared<test_support::FaultVault>();
    wall_ = kNow;
  }
  fs::path root() const { return temp_.path() / "Elvarin.Custody" / folder_name_; }
  fs::path folder(const std::string& account = kAccount) const { return root() / account; }
  fs::path file(const std::string& suffix, const std::string& session = kSession,
                const std::string& account = kAccount) const {
    return folder(account) / (session + suffix);
  }
  std::string manifest_name(const std::string& session = kSession, const std::string& account = kAccount) const {
    return entry_prefix_ + account + "." + session;
  }
  std::string catalogue_name(const std::string& account = kAccount) const {
    return entry_prefix_ + account + ".catalogue";
  }
  std::optional<std::string> vault_text(const std::string& name) {
    std::optional<security::SecureBytes> value = vault_->get_secret(name);
    return value ? std::optional<std::string>(std::string(value->text())) : std::nullopt;
  }

  test_support::TempDir temp_;
  std::shared_ptr<test_support::FaultVault> vault_ = std::make_shared<test_support::FaultVault>();
  double wall_ = kNow;
  std::unique_ptr<Store> store_;

 private:
  std::string folder_name_;
  std::string entry_prefix_;
};

}  // namespace elvarin::pairing::testing

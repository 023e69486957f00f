// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "custody/custody_record.h"
#include "security/secure_bytes.h"

// Fixed values of the custody tests: every byte string is a run of
// consecutive values, so the stored texts below can be written out by hand.
namespace elvarin::custody {

inline const std::string kAccount = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01";
inline const std::string kOtherAccount = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9aff";
inline const std::string kKeyId = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02";
inline const std::string kSession = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03";
inline const std::string kOtherSession = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a0f";
inline const std::string kDigestA(64, 'a');
inline const std::string kDigestB(64, 'b');

// SHA-256 of the canonical form of sample_blob() at revision 1.
inline const std::string kBlobDigest = "1ef79b86460c8b94d88256a19393d39332941ddc3f72dad4b2ed0f3909d6e61e";

inline std::vector<std::byte> run(int first, std::size_t count) {
  std::vector<std::byte> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::byte>((first + static_cast<int>(i)) & 0xFF);
  return bytes;
}

inline security::SecureBytes secret_run(int first, std::size_t count) {
  return security::SecureBytes::copy_of(run(first, count));
}

inline security::SecureBytes rk() { return secret_run(0x00, 16); }
inline security::SecureBytes uk() { return secret_run(0x20, 32); }
inline security::SecureBytes uak() { return secret_run(0x40, 32); }

// 2, UK, UAK.
inline security::SecureBytes unit() {
  std::vector<std::byte> bytes{std::byte{2}};
  for (const std::byte b : run(0x20, 64)) bytes.push_back(b);
  return security::SecureBytes::copy_of(bytes);
}

// A well-formed version 2 blob (ciphertext 0xa0.., nonce 0x01..); records
// check its form, never open it.
inline core::json::Value sample_blob(std::int64_t rrev = 1) {
  return core::json::Value{
      {"v", 2},
      {"rrev", rrev},
      {"nonce", "AQIDBAUGBwgJCgsM"},
      {"ct",
       "oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr_AwcLDxMXGx8jJysvMzc7P0NHS09TV1tfY2drb3N3e3-Dh4uPk5ebn6Onq6-zt7u_"
       "w"},
  };
}

// One checkpoint entry: org id 0190a5d1-7c2e-7d4b-8f00-3c5d7e8f9a<last>,
// authority version 5, policy epoch 9, digest 0x11.., ork floor 3, status 1.
inline std::vector<std::byte> checkpoint_entry(int last) {
  std::vector<std::byte> entry = {std::byte{0x01}, std::byte{0x90}, std::byte{0xa5}, std::byte{0xd1},
                                  std::byte{0x7c}, std::byte{0x2e}, std::byte{0x7d}, std::byte{0x4b},
                                  std::byte{0x8f}, std::byte{0x00}, std::byte{0x3c}, std::byte{0x5d},
                                  std::byte{0x7e}, std::byte{0x8f}, std::byte{0x9a}, static_cast<std::byte>(last)};
  for (const int b : {0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 9}) entry.push_back(static_cast<std::byte>(b));
  entry.insert(entry.end(), 32, std::byte{0x11});
  for (const int b : {0, 0, 0, 3, 1}) entry.push_back(static_cast<std::byte>(b));
  return entry;
}

inline std::vector<std::byte> checkpoint_list(const std::vector<std::vector<std::byte>>& entries) {
  std::vector<std::byte> list = {static_cast<std::byte>(entries.size() >> 8),
                                 static_cast<std::byte>(entries.size() & 0xFF)};
  for (const auto& entry : entries) list.insert(list.end(), entry.begin(), entry.end());
  return list;
}

// The list of checkpoint_entry(4) and its SHA-256.
inline const std::string kCheckpointDigest = "0a224e46d57e1f855b99761e0c5df42a7e96dbec0f2a08313c47252ba379bbc5";
inline const std::string kContainer = "00112233445566778899aabbccddeeff";

// A keyless "full" record: RK, UK and UAK.
inline CustodyRecordFields full_fields() {
  CustodyRecordFields fields;
  fields.account_id = kAccount;
  fields.state = CustodyState::FULL;
  fields.captured_at = 1767225600.123456;
  fields.recovery_secret = rk();
  fields.uk_private = uk();
  fields.uak_seed = uak();
  fields.captured_rrev = 1;
  fields.captured_blob_digest = kBlobDigest;
  return fields;
}

// A "full" record with key identity.
inline CustodyRecordFields identity_fields() {
  CustodyRecordFields fields = full_fields();
  fields.uk_private.reset();
  fields.uak_seed.reset();
  fields.key_id = kKeyId;
  fields.custody_unit = unit();
  fields.registration_blob = sample_blob();
  return fields;
}

// An enrolment that is not yet confirmed.
inline CustodyRecordFields pending_fields() {
  CustodyRecordFields fields = identity_fields();
  fields.state = CustodyState::PENDING;
  return fields;
}

}  // namespace elvarin::custody

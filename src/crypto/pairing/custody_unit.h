// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <iosfwd>
#include <span>
#include <vector>

#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/hpke_adapter.h"
#include "security/secure_bytes.h"

namespace elvarin::crypto::pairing {

// The custody unit, version 1, that carries the account's two private keys
// and the transcript merge to the new device: 01, the UK private key (32),
// the UAK seed (32), CKPT_M as a checkpoint list; 67 to 4227 bytes.
//
// The decoded unit owns its secrets. close() zeroes both buffers in place
// and may be called any number of times; a moved-from unit is closed.
// Used in a scope: entering a closed unit is malformed, leaving the scope
// (normally or by an error) closes it. One thread at a time.
class CustodyUnit {
 public:
  CustodyUnit(security::SecureBytes uk_private, security::SecureBytes uak_seed, std::vector<Checkpoint> checkpoints);
  CustodyUnit(CustodyUnit&& other) noexcept;
  CustodyUnit& operator=(CustodyUnit&& other) noexcept;
  CustodyUnit(const CustodyUnit&) = delete;
  CustodyUnit& operator=(const CustodyUnit&) = delete;
  ~CustodyUnit() { close(); }

  std::span<const std::byte> uk_private() const noexcept { return uk_private_.bytes(); }
  std::span<const std::byte> uak_seed() const noexcept { return uak_seed_.bytes(); }
  const std::vector<Checkpoint>& checkpoints() const noexcept { return checkpoints_; }

  void close() noexcept;
  bool closed() const noexcept { return closed_; }

  class Scope {
   public:
    explicit Scope(CustodyUnit& unit);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { unit_.close(); }
    CustodyUnit& unit() noexcept { return unit_; }

   private:
    CustodyUnit& unit_;
  };

 private:
  security::SecureBytes uk_private_;
  security::SecureBytes uak_seed_;
  std::vector<Checkpoint> checkpoints_;
  bool closed_ = false;
};

// "CustodyUnit(redacted)".
std::ostream& operator<<(std::ostream& out, const CustodyUnit& value);

// The encoded unit in a fresh buffer for the caller to wipe. Secrets other
// than 32 bytes are bad_length; the list is validated.
security::SecureBytes custody_unit(std::span<const std::byte> uk_private, std::span<const std::byte> uak_seed,
                                   std::span<const Checkpoint> ckpt_m);
// Under 67 bytes bad_length; a version other than 01 unsupported_version;
// not 67 + 65 n bytes bad_length; then the list must decode exactly. The
// secrets are copied only after all of that passed.
CustodyUnit decode_custody_unit(std::span<const std::byte> bytes);

// The unit's list encodes to exactly the bytes of `expected`, else
// digest_mismatch.
void checkpoint_equality(const CustodyUnit& unit, std::span<const Checkpoint> expected);
// The unit's keys derive exactly these public keys (identity_mismatch
// otherwise). A closed unit is malformed.
void key_equality(const CustodyUnit& unit, std::span<const std::byte> uk_pub, std::span<const std::byte> uak_pub);

// Builds the unit, seals it to the recipient under transfer_info(H) and
// wipes the encoded unit whatever happens.
SealedCustody seal_custody_unit(std::span<const std::byte> uk_private, std::span<const std::byte> uak_seed,
                                std::span<const Checkpoint> ckpt_m, std::span<const std::byte> recipient_public,
                                std::span<const std::byte> transcript_hash);
// Opens under transfer_info(H) and decodes; the plaintext is wiped whatever
// happens. Identities and checkpoints are not checked here.
CustodyUnit open_custody_unit(std::span<const std::byte> enc, std::span<const std::byte> ct,
                              std::span<const std::byte> recipient_private, std::span<const std::byte> transcript_hash);

}  // namespace elvarin::crypto::pairing

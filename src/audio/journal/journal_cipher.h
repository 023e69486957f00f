// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "security/secure_bytes.h"

namespace elvarin::audio {

// AES-256-GCM under one 32-byte key, through OpenSSL's EVP interface. The
// key is copied into a self-wiping buffer and dropped with the object.
// Thread: seal and open may run on several threads at once (each call uses
// its own cipher context).
class JournalSealer;
class JournalOpener;

class JournalCipher {
 public:
  // ValueError unless the key is 32 bytes.
  explicit JournalCipher(std::span<const std::byte> key);

  // Ciphertext followed by the 16-byte tag. The nonce must be 12 bytes.
  std::vector<std::byte> seal(std::span<const std::byte> nonce, std::string_view associated_data,
                              std::span<const std::byte> plaintext) const;
  // The plaintext, or none when the payload does not authenticate.
  std::optional<security::SecureBytes> open(std::span<const std::byte> nonce, std::string_view associated_data,
                                            std::span<const std::byte> sealed) const;
  // A sealing context under this key for one writer.
  JournalSealer sealer() const;
  // An opening context under this key for one reader.
  JournalOpener opener() const;

 private:
  security::SecureBytes key_;
};

// One writer's AES-256-GCM sealing context: the cipher is fetched and the
// key schedule built once, and each record only sets its nonce, so sealing
// many small records costs no set-up per record. OpenSSL wipes the key
// schedule when the context is freed. After a failed call the sealer is
// unusable (core::RuntimeError "The cipher failed.").
// Thread: one thread at a time.
class JournalSealer {
 public:
  // ValueError unless the key is 32 bytes.
  explicit JournalSealer(std::span<const std::byte> key);
  ~JournalSealer();
  JournalSealer(JournalSealer&& other) noexcept;
  JournalSealer& operator=(JournalSealer&&) = delete;
  JournalSealer(const JournalSealer&) = delete;
  JournalSealer& operator=(const JournalSealer&) = delete;

  // Writes the ciphertext and then the 16-byte tag into `out`, which must
  // hold exactly plaintext.size() + 16 bytes (ValueError otherwise). The
  // nonce must be 12 bytes.
  void seal_into(std::span<const std::byte> nonce, std::string_view associated_data,
                 std::span<const std::byte> plaintext, std::span<std::byte> out);

  // The same in pieces, so a caller can code a record in small chunks that
  // stay in cache: begin, then update for each chunk of plaintext (its
  // ciphertext has the same size), then finish for the tag.
  void begin(std::span<const std::byte> nonce, std::string_view associated_data);
  void update(std::span<const std::byte> plaintext, std::span<std::byte> out);
  void finish(std::span<std::byte> tag);

 private:
  struct Context;
  // The context while the sealer is in the expected state (inside a record
  // or between records); core::RuntimeError otherwise.
  Context& usable(bool in_record);

  std::unique_ptr<Context> context_;
  bool broken_ = false;
  bool in_record_ = false;
};

// One reader's AES-256-GCM opening context, the counterpart of
// JournalSealer: the key schedule is built once and each record only sets
// its nonce. After a failed call the opener is unusable (core::RuntimeError
// "The cipher failed.").
// Thread: one thread at a time.
class JournalOpener {
 public:
  // ValueError unless the key is 32 bytes.
  explicit JournalOpener(std::span<const std::byte> key);
  ~JournalOpener();
  JournalOpener(JournalOpener&& other) noexcept;
  JournalOpener& operator=(JournalOpener&&) = delete;
  JournalOpener(const JournalOpener&) = delete;
  JournalOpener& operator=(const JournalOpener&) = delete;

  // Whether `sealed` (ciphertext, then the 16-byte tag) authenticates under
  // the nonce and associated data. The plaintext only passes through
  // `scratch` (not empty), one chunk at a time, so a caller that only
  // authenticates never holds a whole record in the clear; the caller wipes
  // the scratch. False as well for a nonce that is not 12 bytes or a
  // payload shorter than a tag.
  bool verify(std::span<const std::byte> nonce, std::string_view associated_data, std::span<const std::byte> sealed,
              std::span<std::byte> scratch);
  // The plaintext, or none when the payload does not authenticate: what
  // JournalCipher::open answers.
  std::optional<security::SecureBytes> open(std::span<const std::byte> nonce, std::string_view associated_data,
                                            std::span<const std::byte> sealed);

 private:
  // `out` takes the whole plaintext, or with `in_pieces` each piece in turn.
  bool decrypt(std::span<const std::byte> nonce, std::string_view associated_data, std::span<const std::byte> sealed,
               std::span<std::byte> out, bool in_pieces);

  struct Context;
  std::unique_ptr<Context> context_;
  bool broken_ = false;
};

// Fills the buffer from the operating system's random source (OpenSSL's
// CSPRNG); core::RuntimeError when it fails.
void fill_random(std::span<std::byte> out);

}  // namespace elvarin::audio

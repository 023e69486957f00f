// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/checkpoint_container.h"

#include "custody/checkpoint_list.h"
#include "custody/custody_error.h"
#include "custody/custody_ids.h"
#include "custody/custody_seal.h"

namespace elvarin::custody {
namespace {

// Seals a checkpoint list into the bytes of one container file and opens it again. Sealing joins
// magic, nonce and ciphertext; opening walks the same layout back and stops at the first check
// that fails, from length and magic through decryption to digest and list format. Both need the
// same key and container id.
[[noreturn]] void corrupt() { throw CustodyError(CustodyFailure::CORRUPT); }

std::span<const std::byte> bytes_of(std::string_view text) noexcept {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

}  // namespace

std::string container_file_name(std::string_view container_id) {
  std::string name(container_id);
  name.append(kContainerSuffix);
  return name;
}

bool is_container_file_name(std::string_view name) noexcept {
  // With the total fixed at 32 + 4 = 36 characters, no stray character can sit between id and
  // suffix.
  return name.size() == kContainerIdCharacters + kContainerSuffix.size() && name.ends_with(kContainerSuffix) &&
         is_lower_hex(name.substr(0, kContainerIdCharacters), kContainerIdCharacters);
}

std::string_view container_id_of(std::string_view file_name) noexcept {
  return file_name.substr(0, kContainerIdCharacters);
}

std::string seal_checkpoint_container(std::span<const std::byte> key, std::string_view container_id,
                                      std::span<const std::byte> checkpoint_list) {
  const std::vector<std::byte> nonce = random_bytes(kSealNonceBytes);
  const std::vector<std::byte> sealed = seal_aes_gcm(key, nonce, container_id, checkpoint_list);
  std::string file(kContainerMagic);
  file.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  file.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
  return file;
}

std::vector<std::byte> open_checkpoint_container(std::span<const std::byte> key, std::string_view container_id,
                                                 std::string_view file_bytes, std::string_view expected_digest) {
  // The bounds are 4 + 12 + 2 + 16 = 34 and 4 + 12 + (2 + 64 * 65) + 16 = 4194. The subspan calls
  // below check no range themselves and rely on the minimum.
  if (file_bytes.size() < kMinContainerBytes || file_bytes.size() > kMaxContainerBytes) corrupt();
  if (!file_bytes.starts_with(kContainerMagic)) corrupt();
  const std::span<const std::byte> file = bytes_of(file_bytes);
  const std::span<const std::byte> nonce = file.subspan(kContainerMagic.size(), kSealNonceBytes);
  const std::span<const std::byte> sealed = file.subspan(kContainerMagic.size() + kSealNonceBytes);
  const std::optional<security::SecureBytes> plain = open_aes_gcm(key, nonce, container_id, sealed);
  if (!plain) corrupt();
  // Authentication alone would accept another list sealed under the same key and id; the digest
  // pins the one the reference names.
  if (!same_text(sha256_hex(plain->bytes()), expected_digest)) corrupt();
  check_checkpoint_list(plain->bytes());
  return {plain->bytes().begin(), plain->bytes().end()};
}

}  // namespace elvarin::custody

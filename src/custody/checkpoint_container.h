// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::custody {

// A checkpoint container: one account's checkpoint list sealed in its own
// immutable file named by the container id (16 random bytes, lowercase hex)
// and ".bin": "ECP1", a random 12-byte AES-256-GCM nonce, then the
// ciphertext and its 16-byte tag, under the account's checkpoint key with
// the container id as associated data. Pure; any thread.

inline constexpr std::string_view kContainerMagic = "ECP1";
inline constexpr std::size_t kContainerIdBytes = 16;
inline constexpr std::size_t kContainerIdCharacters = 32;
inline constexpr std::string_view kContainerSuffix = ".bin";
// An empty list (two bytes) up to 64 entries.
inline constexpr std::size_t kMinContainerBytes = 34;
inline constexpr std::size_t kMaxContainerBytes = 4194;

// "<container id>.bin".
std::string container_file_name(std::string_view container_id);
// True for 32 lowercase hex characters followed by ".bin".
bool is_container_file_name(std::string_view name) noexcept;
// The id of a container file name (is_container_file_name must hold).
std::string_view container_id_of(std::string_view file_name) noexcept;

// The file bytes of a new container, under a fresh random nonce.
std::string seal_checkpoint_container(std::span<const std::byte> key, std::string_view container_id,
                                      std::span<const std::byte> checkpoint_list);

// The checkpoint list of a container file, checked against the reference's
// digest (constant time) and validated as a list. A length outside the
// bounds, a wrong magic, a failed authentication (another key, another
// container id, an altered byte), another digest or an invalid list is
// CustodyError "corrupt".
std::vector<std::byte> open_checkpoint_container(std::span<const std::byte> key, std::string_view container_id,
                                                 std::string_view file_bytes, std::string_view expected_digest);

}  // namespace elvarin::custody

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>

namespace elvarin::security {

// A fixed-size byte buffer for keys, tokens and decrypted content. It never
// reallocates (so no stale copy is left behind), cannot be copied implicitly
// (clone() is the one explicit copy), and overwrites its bytes with zeros
// when it is released: destroyed, moved from, or assigned over. It has no
// printable form other than a redacted placeholder. Not thread-safe; the
// owner serialises access.
class SecureBytes {
 public:
  // `size` zero bytes. A negative size fails with ValueError
  // "SecureBytes size must be non-negative." before any buffer exists.
  explicit SecureBytes(std::int64_t size = 0);

  // A copy of the source's bytes; the caller still owns the source and
  // wipes it itself.
  static SecureBytes copy_of(std::span<const std::byte> source);
  static SecureBytes copy_of(std::string_view source);

  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  SecureBytes(SecureBytes&& other) noexcept;
  SecureBytes& operator=(SecureBytes&& other) noexcept;
  ~SecureBytes();

  SecureBytes clone() const { return copy_of(bytes()); }

  std::span<std::byte> bytes() noexcept { return {data_.get(), size_}; }
  std::span<const std::byte> bytes() const noexcept { return {data_.get(), size_}; }
  std::byte* data() noexcept { return data_.get(); }
  const std::byte* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // The bytes seen as text; valid while this buffer lives and is unchanged.
  std::string_view text() const noexcept;

  // Zeros the bytes now; the size stays.
  void wipe() noexcept;

  // Constant-time comparison of contents.
  friend bool operator==(const SecureBytes& a, const SecureBytes& b) noexcept;

 private:
  std::unique_ptr<std::byte[]> data_;
  std::size_t size_ = 0;
};

// Prints a placeholder with the length only, never the bytes.
std::ostream& operator<<(std::ostream& out, const SecureBytes& value);

}  // namespace elvarin::security

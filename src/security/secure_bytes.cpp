// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/secure_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <ostream>
#include <utility>

#include "core/error.h"
#include "security/large_buffer.h"
#include "security/zero_buffer.h"

namespace elvarin::security {

SecureBytes::SecureBytes(std::int64_t size) {
  if (size < 0) {
    throw core::ValueError("SecureBytes size must be non-negative.");
  }
  size_ = static_cast<std::size_t>(size);
  if (size_ >= kLargeBufferBytes) {
    // Advised before its first touch, then zeroed.
    data_ = std::make_unique_for_overwrite<std::byte[]>(size_);
    advise_large_buffer(data_.get(), size_);
    std::fill_n(data_.get(), size_, std::byte{0});
  } else if (size_ != 0) {
    // Value-initialised: every byte starts as zero.
    data_ = std::make_unique<std::byte[]>(size_);
  }
}

SecureBytes SecureBytes::copy_of(std::span<const std::byte> source) {
  SecureBytes copy(static_cast<std::int64_t>(source.size()));
  std::copy(source.begin(), source.end(), copy.data_.get());
  return copy;
}

SecureBytes SecureBytes::copy_of(std::string_view source) {
  return copy_of(std::as_bytes(std::span(source.data(), source.size())));
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecureBytes::~SecureBytes() { wipe(); }

std::string_view SecureBytes::text() const noexcept {
  if (size_ == 0) {
    return {};
  }
  return {reinterpret_cast<const char*>(data_.get()), size_};
}

void SecureBytes::wipe() noexcept { zero_buffer(bytes()); }

bool operator==(const SecureBytes& a, const SecureBytes& b) noexcept {
  if (a.size_ != b.size_) {
    return false;
  }
  return a.size_ == 0 || CRYPTO_memcmp(a.data_.get(), b.data_.get(), a.size_) == 0;
}

std::ostream& operator<<(std::ostream& out, const SecureBytes& value) {
  return out << "SecureBytes(<redacted>, " << value.size() << " bytes)";
}

}  // namespace elvarin::security

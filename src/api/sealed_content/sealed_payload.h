// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>

namespace elvarin::api {

// The bytes of one upload, in up to three fragments read in order, so that a
// serialized envelope never needs its ciphertext text copied into a second
// buffer of the same size. Views only: the fragments must outlive it.
class SealedPayload {
 public:
  SealedPayload(std::span<const std::byte> whole) : fragments_{whole}, size_(whole.size()) {}  // NOLINT: a view
  SealedPayload(std::span<const std::byte> head, std::span<const std::byte> body, std::span<const std::byte> tail)
      : fragments_{head, body, tail}, size_(head.size() + body.size() + tail.size()) {}

  std::size_t size() const noexcept { return size_; }

  // Calls `visit` with consecutive spans of at most `stride` bytes covering
  // the payload in order.
  template <class Visit>
  void for_each_span(std::size_t stride, Visit&& visit) const {
    for (const std::span<const std::byte> fragment : fragments_) {
      for (std::size_t offset = 0; offset < fragment.size(); offset += stride) {
        visit(fragment.subspan(offset, std::min(stride, fragment.size() - offset)));
      }
    }
  }

  // A copy of `count` bytes from `offset`, which must lie inside.
  std::string copy(std::size_t offset, std::size_t count) const {
    std::string out;
    out.reserve(count);
    for (const std::span<const std::byte> fragment : fragments_) {
      if (count == 0) break;
      if (offset >= fragment.size()) {
        offset -= fragment.size();
        continue;
      }
      const std::size_t take = std::min(count, fragment.size() - offset);
      out.append(reinterpret_cast<const char*>(fragment.data()) + offset, take);
      offset = 0;
      count -= take;
    }
    return out;
  }

 private:
  std::array<std::span<const std::byte>, 3> fragments_;
  std::size_t size_;
};

// A serialized envelope in three fragments: the JSON text before the
// ciphertext's base64 text, that text, and the rest.
struct SealedEnvelopeText {
  std::string head;
  std::string ct;
  std::string tail;

  SealedPayload payload() const {
    return SealedPayload(std::as_bytes(std::span(head)), std::as_bytes(std::span(ct)), std::as_bytes(std::span(tail)));
  }
};

}  // namespace elvarin::api

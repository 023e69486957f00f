// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::custody {

inline constexpr std::int64_t kMaxFenceEpoch = 2147483647;
// A fence file is a few hundred bytes; anything longer is not one.
inline constexpr std::size_t kMaxFenceFileBytes = 4096;

// One account's rotation fence: down (optionally with a confirmed epoch),
// raised at an epoch (optionally with a confirmed epoch), or unreadable,
// which counts as raised for every reader. Holds no key material; the
// epochs are never printed. Pure; any thread.
class RotationFence {
 public:
  static RotationFence down(std::optional<std::int64_t> last_confirmed_epoch = std::nullopt);
  static RotationFence raised_at(std::int64_t raised_epoch, std::optional<std::int64_t> last_confirmed_epoch);
  static RotationFence unreadable_fence();

  bool raised() const noexcept { return raised_; }
  std::optional<std::int64_t> raised_epoch() const noexcept { return raised_epoch_; }
  std::optional<std::int64_t> last_confirmed_epoch() const noexcept { return last_confirmed_epoch_; }
  bool unreadable() const noexcept { return unreadable_; }

  friend bool operator==(const RotationFence&, const RotationFence&) = default;

 private:
  RotationFence(bool raised, std::optional<std::int64_t> raised_epoch, std::optional<std::int64_t> confirmed,
                bool unreadable) noexcept
      : raised_(raised), raised_epoch_(raised_epoch), last_confirmed_epoch_(confirmed), unreadable_(unreadable) {}

  bool raised_;
  std::optional<std::int64_t> raised_epoch_;
  std::optional<std::int64_t> last_confirmed_epoch_;
  bool unreadable_;
};

// "RotationFence(down|raised|unreadable)": the shape, never an epoch.
std::ostream& operator<<(std::ostream& out, const RotationFence& fence);

// True for an integer epoch 0..kMaxFenceEpoch.
bool is_fence_epoch(std::int64_t epoch) noexcept;

// The fence file's text: one JSON object with exactly "version" (1),
// "account_id", "raised", "raised_epoch", "last_confirmed_epoch" and
// "updated_at", in that order. `account_id` is canonical; `updated_at` must
// be finite (core::ValueError otherwise). An unreadable fence has no file
// form (core::ValueError).
std::string encode_rotation_fence(const RotationFence& fence, std::string_view account_id, double updated_at);

// The fence a file holds, or none when the text is not exactly such an
// object for `account_id` (duplicates, a member more or less, version other
// than 1, another account, epochs out of range, raised disagreeing with the
// raised epoch, a non-finite updated_at). Never raises.
std::optional<RotationFence> decode_rotation_fence(std::string_view text, std::string_view account_id) noexcept;

}  // namespace elvarin::custody

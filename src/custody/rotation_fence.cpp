// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/rotation_fence.h"

#include <array>
#include <cmath>
#include <ostream>

#include "core/error.h"
#include "core/json/json.h"

namespace elvarin::custody {
namespace {

using core::json::Value;

constexpr std::array<std::string_view, 6> kMembers = {"version",      "account_id",           "raised",
                                                      "raised_epoch", "last_confirmed_epoch", "updated_at"};

Value epoch_value(std::optional<std::int64_t> epoch) { return epoch ? Value(*epoch) : Value(nullptr); }

// Null, or an epoch in range; anything else makes the file unreadable.
bool read_epoch_member(const Value& value, std::optional<std::int64_t>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_number_integer()) return false;
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxFenceEpoch)) return false;
    out = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return true;
  }
  const auto epoch = value.get<std::int64_t>();
  if (!is_fence_epoch(epoch)) return false;
  out = epoch;
  return true;
}

}  // namespace

RotationFence RotationFence::down(std::optional<std::int64_t> last_confirmed_epoch) {
  return RotationFence(false, std::nullopt, last_confirmed_epoch, false);
}

RotationFence RotationFence::raised_at(std::int64_t raised_epoch, std::optional<std::int64_t> last_confirmed_epoch) {
  return RotationFence(true, raised_epoch, last_confirmed_epoch, false);
}

RotationFence RotationFence::unreadable_fence() { return RotationFence(true, std::nullopt, std::nullopt, true); }

std::ostream& operator<<(std::ostream& out, const RotationFence& fence) {
  const char* shape = fence.unreadable() ? "unreadable" : fence.raised() ? "raised" : "down";
  return out << "RotationFence(" << shape << ")";
}

bool is_fence_epoch(std::int64_t epoch) noexcept { return epoch >= 0 && epoch <= kMaxFenceEpoch; }

std::string encode_rotation_fence(const RotationFence& fence, std::string_view account_id, double updated_at) {
  if (fence.unreadable()) throw core::ValueError("an unreadable fence has no file form");
  if (!std::isfinite(updated_at)) throw core::ValueError("fence time must be finite");
  Value object = Value::object();
  object["version"] = 1;
  object["account_id"] = std::string(account_id);
  object["raised"] = fence.raised();
  object["raised_epoch"] = epoch_value(fence.raised_epoch());
  object["last_confirmed_epoch"] = epoch_value(fence.last_confirmed_epoch());
  object["updated_at"] = updated_at;
  return core::json::dump(object, core::json::python_default());
}

std::optional<RotationFence> decode_rotation_fence(std::string_view text, std::string_view account_id) noexcept {
  try {
    const Value object = core::json::parse_strict(text, kMaxFenceFileBytes);
    if (!object.is_object() || object.size() != kMembers.size()) return std::nullopt;
    for (const std::string_view member : kMembers) {
      if (!object.contains(member)) return std::nullopt;
    }
    const Value& version = object.at("version");
    if (!version.is_number_integer() || version.get<std::int64_t>() != 1) return std::nullopt;
    const Value& account = object.at("account_id");
    if (!account.is_string() || account.get_ref<const std::string&>() != account_id) return std::nullopt;
    const Value& raised = object.at("raised");
    const Value& updated_at = object.at("updated_at");
    if (!raised.is_boolean() || !updated_at.is_number() || !std::isfinite(updated_at.get<double>())) {
      return std::nullopt;
    }
    std::optional<std::int64_t> raised_epoch;
    std::optional<std::int64_t> confirmed;
    if (!read_epoch_member(object.at("raised_epoch"), raised_epoch) ||
        !read_epoch_member(object.at("last_confirmed_epoch"), confirmed)) {
      return std::nullopt;
    }
    if (raised.get<bool>() != raised_epoch.has_value()) return std::nullopt;
    return raised_epoch ? RotationFence::raised_at(*raised_epoch, confirmed) : RotationFence::down(confirmed);
  } catch (...) {
    // Text that does not parse strictly is a damaged fence.
    return std::nullopt;
  }
}

}  // namespace elvarin::custody

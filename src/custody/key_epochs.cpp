// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/key_epochs.h"

#include <algorithm>
#include <ostream>

#include "api_errors/api_error.h"
#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::custody {
namespace {

constexpr std::int64_t kMaxEpoch = 2147483647;

const api::ElvarinAPIError* rotation_conflict(const std::exception& failure) noexcept {
  const auto* error = dynamic_cast<const api::ElvarinAPIError*>(&failure);
  if (error == nullptr) return nullptr;
  const bool listed = std::find(ROTATION_CONFLICT_CODES.begin(), ROTATION_CONFLICT_CODES.end(), error->code()) !=
                      ROTATION_CONFLICT_CODES.end();
  return listed ? error : nullptr;
}

bool non_empty(const std::optional<std::string>& text) noexcept { return text && !text->empty(); }

}  // namespace

std::string_view to_token(EpochState state) noexcept {
  switch (state) {
    case EpochState::KNOWN:
      return "known";
    case EpochState::UNKNOWN:
      return "unknown";
  }
  return "unknown";
}

EpochReading::EpochReading(EpochState state, std::optional<std::int64_t> key_epoch, bool rotation_required)
    : state_(state), key_epoch_(key_epoch), rotation_required_(rotation_required) {
  if ((state == EpochState::KNOWN) != key_epoch.has_value()) {
    throw core::ValueError("An epoch reading is known exactly when it holds a key epoch.");
  }
}

std::ostream& operator<<(std::ostream& out, const EpochReading& reading) {
  return out << "EpochReading(" << to_token(reading.state())
             << (reading.rotation_required() ? ", rotation required)" : ")");
}

EpochReading read_epoch(const core::json::Value& body) noexcept {
  if (!body.is_object()) return EpochReading::unknown();
  const auto flag = body.find("key_rotation_required");
  const bool rotation_required = flag != body.end() && flag->is_boolean() ? flag->get<bool>() : true;
  const auto epoch = body.find("key_epoch");
  // Booleans and floats are not integers; 1.0 stays unknown.
  if (epoch == body.end() || !epoch->is_number_integer()) return EpochReading::unknown(rotation_required);
  if (epoch->is_number_unsigned()) {
    const auto value = epoch->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(kMaxEpoch)) return EpochReading::unknown(rotation_required);
    return EpochReading::known(static_cast<std::int64_t>(value), rotation_required);
  }
  const auto value = epoch->get<std::int64_t>();
  if (value < 0 || value > kMaxEpoch) return EpochReading::unknown(rotation_required);
  return EpochReading::known(value, rotation_required);
}

bool is_rotation_conflict(const std::exception& failure) noexcept { return rotation_conflict(failure) != nullptr; }

std::optional<std::string> conflict_reason(const std::exception& failure) noexcept {
  try {
    const api::ElvarinAPIError* error = rotation_conflict(failure);
    if (error == nullptr) return std::nullopt;
    const core::json::Value& extensions = error->extensions();
    // Extensions count only when a problem document was read.
    const bool problem = non_empty(error->title()) || non_empty(error->detail()) || non_empty(error->type()) ||
                         (extensions.is_object() && !extensions.empty());
    if (!problem || !extensions.is_object()) return std::nullopt;
    auto reason = extensions.find("reason");
    if (reason == extensions.end() || reason->is_null()) reason = extensions.find("conflict_reason");
    if (reason == extensions.end() || !reason->is_string()) return std::nullopt;
    const auto& text = reason->get_ref<const std::string&>();
    const std::size_t characters = core::unicode::length(text);
    if (characters == 0 || characters > MAX_CONFLICT_REASON_CHARS) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    // Only an allocation can fail here; a reason is advisory, so none.
    return std::nullopt;
  }
}

}  // namespace elvarin::custody

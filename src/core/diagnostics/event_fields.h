// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <span>
#include <string_view>

#include "core/diagnostics/log_value.h"
#include "core/diagnostics/vocabulary.h"

namespace elvarin::core::diagnostics {

// Version of the record layout, written as "schema" in every line.
inline constexpr int kSchemaVersion = 1;

// One field an event may carry. A field with a vocabulary may hold text from
// it; a field without one holds numbers, truth values or null only.
struct EventField {
  std::string_view name;
  const Vocabulary* vocabulary = nullptr;
};

// An allow-listed event with its fields in output order.
struct EventSpec {
  std::string_view name;
  std::span<const EventField> fields;
};

// The allow-list: the only events the runtime log ever writes.
std::span<const EventSpec> event_fields() noexcept;

// The event of that name, or null when it is not allow-listed.
const EventSpec* find_event(std::string_view name) noexcept;

// Whether a record may be written: the event is allow-listed, the event's
// own required fields are present with the required kind, every field given
// is the event's (each at most once) and each value is null, a truth value,
// an integer, a finite number or a token of the field's vocabulary.
bool admit(const EventSpec& event, std::span<const LogField> fields) noexcept;

}  // namespace elvarin::core::diagnostics

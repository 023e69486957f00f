// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/crash/event_rebuild.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "core/crash/iso_timestamp.h"
#include "core/diagnostics/iso_time.h"
#include "core/error.h"

namespace elvarin::core::crash {
namespace {

// Builds a fresh event from listed fields instead of deleting from the given one, so a field
// nobody listed is left behind. before_send drives the work: exceptions first, then contexts, id,
// timestamp and level, and last the assembly. The helpers read through member and a type check,
// which makes a missing field and one of the wrong type look alike. A step that must refuse the
// whole event throws, and the catch in before_send turns that into no event.
constexpr std::array<std::string_view, 5> kLevels = {"info", "debug", "error", "fatal", "warning"};
constexpr std::size_t kMaxContextText = 64;

struct ContextSchema {
  std::string_view name;
  std::vector<std::string_view> keys;
};

// A context or key has to be listed here to leave with the event.
const ContextSchema kContexts[] = {
    {"os", {"name", "version", "build"}},
    {"device", {"family", "model", "model_id", "arch", "simulator"}},
    {"runtime", {"name", "version"}},
};

// Drops the whole event from inside a nested step.
struct Dropped : std::exception {};

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 counts and
// A9 does not, giving 1.
std::size_t code_points(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The result points into `object`, so it is good only while that value lives unchanged. A
// non-object gives null, which lets callers look up nested keys without checking the parent first.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_text(const json::Value* v) { return v != nullptr && v->is_string(); }
// Tests for the boolean type, not for true: a false value passes and is copied.
bool is_truth(const json::Value* v) { return v != nullptr && v->is_boolean(); }
bool is_integer(const json::Value* v) { return v != nullptr && v->is_number_integer(); }

json::Value rebuild_frame(const json::Value& frame, const TrustedPathRule* paths) {
  // A field of the wrong type is merely left out, but a frame that is not an object drops the
  // whole event.
  if (!frame.is_object()) throw Dropped();
  json::Value out = json::Value::object();
  if (auto* v = member(frame, "function"); is_text(v)) out["function"] = *v;
  if (auto* v = member(frame, "module"); is_text(v)) out["module"] = *v;
  if (auto* v = member(frame, "lineno"); is_integer(v)) out["lineno"] = *v;
  if (auto* v = member(frame, "in_app"); is_truth(v)) out["in_app"] = *v;
  if (paths != nullptr) {
    // abs_path is tried first, and whichever path the rule accepts is stored under "filename" in
    // its relative form. If neither is accepted, or there is no rule, the frame goes out without a
    // file name; the raw path is not copied.
    for (std::string_view key : {"abs_path", "filename"}) {
      const json::Value* v = member(frame, key);
      if (!is_text(v)) continue;
      if (auto name = paths->relative_name(v->get_ref<const std::string&>())) {
        out["filename"] = *name;
        break;
      }
    }
  }
  return out;
}

json::Value rebuild_exception(const json::Value& value, const TrustedPathRule* paths) {
  if (!value.is_object()) throw Dropped();
  json::Value out = json::Value::object();
  if (auto* v = member(value, "type"); is_text(v)) out["type"] = *v;
  if (auto* v = member(value, "module"); is_text(v)) out["module"] = *v;
  // The source's own "value" is not read, so the exception's message text stays behind.
  out["value"] = "";
  json::Value mechanism = json::Value::object();
  if (const json::Value* source = member(value, "mechanism")) {
    if (auto* v = member(*source, "type"); is_text(v)) mechanism["type"] = *v;
    if (auto* v = member(*source, "handled"); is_truth(v)) mechanism["handled"] = *v;
  }
  out["mechanism"] = std::move(mechanism);
  json::Value frames = json::Value::array();
  if (const json::Value* stacktrace = member(value, "stacktrace")) {
    if (const json::Value* source = member(*stacktrace, "frames"); source != nullptr && source->is_array()) {
      for (const json::Value& frame : *source) frames.push_back(rebuild_frame(frame, paths));
    }
  }
  // Present even when the source has no stack trace; the frames are then an empty array.
  out["stacktrace"] = json::Value{{"frames", std::move(frames)}};
  return out;
}

// A value over the limit is refused, not shortened: 64 code points pass, 65 do not. NaN and
// infinity are refused because JSON has no number for them; null, arrays and objects fall through
// to false.
bool context_value_allowed(const json::Value& v) {
  if (v.is_string()) return code_points(v.get_ref<const std::string&>()) <= kMaxContextText;
  if (v.is_boolean()) return true;
  if (v.is_number_integer()) return json::dump(v, json::compact_utf8()).size() <= kMaxContextText;
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  return false;
}

json::Value rebuild_contexts(const json::Value& event) {
  json::Value out = json::Value::object();
  const json::Value* source = member(event, "contexts");
  for (const ContextSchema& schema : kContexts) {
    json::Value context = json::Value::object();
    const json::Value* given = source != nullptr ? member(*source, schema.name) : nullptr;
    for (std::string_view key : schema.keys) {
      const json::Value* v = given != nullptr ? member(*given, key) : nullptr;
      if (v != nullptr && context_value_allowed(*v)) context[std::string(key)] = *v;
    }
    // Each listed context is written, as an empty object if nothing in it qualified.
    out[std::string(schema.name)] = std::move(context);
  }
  return out;
}

bool is_event_id(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A string or number that cannot be converted drops the event, while a missing timestamp or one of
// another type, such as null, is replaced by the current time.
std::string rebuild_timestamp(const json::Value* given, const WallClock& wall) {
  if (is_text(given)) {
    auto text = normalize_iso_timestamp(given->get_ref<const std::string&>());
    if (!text) throw Dropped();
    return *text;
  }
  if (given != nullptr && given->is_number()) {
    auto text = iso_from_unix_seconds(given->get<double>());
    if (!text) throw Dropped();
    return *text;
  }
  return diagnostics::format_iso_utc(wall.now());
}

}  // namespace

std::string random_event_id() {
  std::array<unsigned char, 16> bytes{};
  // RAND_bytes returns 1 on success. Under before_send the throw means the event is dropped rather
  // than sent with a weak id.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw RuntimeError("The random generator failed.");
  }
  // Sets the version and variant bits of a random (version 4) UUID: in byte 6 AB becomes 4B, in
  // byte 8 FF becomes BF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first, so 4B is written as "4b"; 16 bytes give 32 digits without dashes, the form
    // is_event_id accepts.
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::optional<json::Value> before_send(const json::Value& event, CrashHint& hint,
                                       const RebuildContext& context) noexcept {
  try {
    // Done before any check, so the attachments are gone even when the event is refused.
    hint.attachments.clear();
    if (context.stopped || context.library == nullptr || !event.is_object()) return std::nullopt;
    // A missing or null type counts as an event; any other value, such as "transaction", is
    // refused.
    if (const json::Value* type = member(event, "type"); type != nullptr && !type->is_null() && *type != "event") {
      return std::nullopt;
    }

    json::Value values = json::Value::array();
    if (const json::Value* exception = member(event, "exception")) {
      if (const json::Value* source = member(*exception, "values"); source != nullptr && source->is_array()) {
        for (const json::Value& value : *source) values.push_back(rebuild_exception(value, context.paths));
      }
    }
    if (values.empty()) return std::nullopt;  // message-only events never leave

    json::Value contexts = rebuild_contexts(event);

    std::string event_id;
    if (const json::Value* id = member(event, "event_id");
        is_text(id) && is_event_id(id->get_ref<const std::string&>())) {
      event_id = id->get<std::string>();
    } else {
      // An unusable id is replaced, not a reason to drop the event.
      event_id = random_event_id();
    }
    const WallClock& wall = context.wall != nullptr ? *context.wall : system_wall_clock();
    std::string timestamp = rebuild_timestamp(member(event, "timestamp"), wall);

    std::string level = "error";
    if (const json::Value* given = member(event, "level"); is_text(given)) {
      const auto& text = given->get_ref<const std::string&>();
      // Matching is exact, so "Error" or an unknown word leaves the level at "error".
      if (std::find(kLevels.begin(), kLevels.end(), text) != kLevels.end()) level = text;
    }

    // Platform, release, environment and sdk come from constants and the context; whatever the
    // source event says for them is ignored.
    json::Value out = json::Value::object();
    out["event_id"] = event_id;
    out["timestamp"] = timestamp;
    out["platform"] = kPlatformToken;
    out["release"] = context.release;
    out["environment"] = kEnvironment;
    out["level"] = level;
    out["sdk"] = json::Value{{"name", context.library->name}, {"version", context.library->version}};
    out["exception"] = json::Value{{"values", std::move(values)}};
    out["contexts"] = std::move(contexts);
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace elvarin::core::crash

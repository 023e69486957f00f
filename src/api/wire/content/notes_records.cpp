// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/content/notes_records.h"

#include <array>
#include <string_view>

#include "api/wire/content/content_decoders.h"
#include "api/wire/field_decoders.h"
#include "core/error.h"

namespace elvarin::api {

using namespace wire;

namespace {

constexpr std::array<std::string_view, 7> kJobStatuses = {"pending", "running",   "generating", "completed",
                                                          "failed",  "cancelled", "dead_letter"};

std::int64_t count_or_zero(const Value& object, std::string_view key) {
  const Value* value = member(object, key);
  return value == nullptr ? 0 : bounded_int(value, 0);
}

}  // namespace

GenerationUsage GenerationUsage::from_dict(const Value& value) {
  const Value& object = response_object(value);
  GenerationUsage out;
  out.input_tokens = bounded_int(member(object, "input_tokens"), 0);
  out.output_tokens = bounded_int(member(object, "output_tokens"), 0);
  out.total_tokens = bounded_int(member(object, "total_tokens"), 0);
  out.reasoning_tokens = count_or_zero(object, "reasoning_tokens");
  out.cached_input_tokens = count_or_zero(object, "cached_input_tokens");
  out.cache_write_tokens = count_or_zero(object, "cache_write_tokens");
  out.requested_service_tier = str_or_none(member(object, "requested_service_tier"));
  out.service_tier = str_or_none(member(object, "service_tier"));
  return out;
}

Value GenerationUsage::to_dict() const {
  Value out = Value::object();
  out["input_tokens"] = input_tokens;
  out["output_tokens"] = output_tokens;
  out["total_tokens"] = total_tokens;
  out["reasoning_tokens"] = reasoning_tokens;
  out["cached_input_tokens"] = cached_input_tokens;
  out["cache_write_tokens"] = cache_write_tokens;
  out["requested_service_tier"] = text_or_null(requested_service_tier);
  out["service_tier"] = text_or_null(service_tier);
  return out;
}

NotesEnvelope NotesEnvelope::from_dict(const Value& value) {
  const Value& object = response_object(value);
  const Value* usage = member(object, "usage");
  if (usage != nullptr && !usage->is_null() && !usage->is_object()) {
    throw core::ValueError("Notes usage must be an object or null.");
  }
  NotesEnvelope out;
  out.notes = notes_from_dict(member(object, "notes"));
  out.model = required_string(member(object, "model"), "notes.model");
  out.generated_at = required_string(member(object, "generated_at"), "notes.generated_at");
  out.style_id = str_or_none(member(object, "style_id"));
  out.prompt_version = str_or_none(member(object, "prompt_version"));
  if (usage != nullptr && usage->is_object()) out.usage = GenerationUsage::from_dict(*usage);
  return out;
}

Value NotesEnvelope::to_dict() const {
  Value out = Value::object();
  out["notes"] = notes.to_dict();
  out["style_id"] = text_or_null(style_id);
  out["model"] = model;
  out["prompt_version"] = text_or_null(prompt_version);
  out["generated_at"] = generated_at;
  out["usage"] = usage ? usage->to_dict() : Value();
  return out;
}

JobHandle JobHandle::from_dict(const Value& value) {
  const Value& object = response_object(value);
  const Value* status = member(object, "status");
  if (status == nullptr || !is_one_of(*status, kJobStatuses)) {
    throw core::ValueError("Job response has an invalid status.");
  }
  JobHandle out;
  out.job_id = required_string(member(object, "job_id"), "job_id");
  out.status = status->get<std::string>();
  return out;
}

Value JobHandle::to_dict() const {
  Value out = Value::object();
  out["job_id"] = job_id;
  out["status"] = status;
  return out;
}

}  // namespace elvarin::api

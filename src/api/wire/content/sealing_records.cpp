// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/content/sealing_records.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "api/wire/content/content_decoders.h"
#include "api/wire/field_decoders.h"
#include "core/error.h"

namespace elvarin::api {

using namespace wire;

namespace {

constexpr std::array<std::string_view, 4> kOutcomes = {"sealed", "conflict", "unsealable", "already_sealed"};
constexpr std::array<std::string_view, 5> kOutcomeMembers = {"obj", "id", "outcome", "revision", "reason"};

}  // namespace

SealingObject SealingObject::from_dict(const Value& value) {
  const Value& object = response_object(value);
  SealingObject out;
  out.obj = required_string(member(object, "obj"), "obj");
  out.id = required_string(member(object, "id"), "id");
  return out;
}

Value SealingObject::to_dict() const {
  Value out = Value::object();
  out["obj"] = obj;
  out["id"] = id;
  return out;
}

SealObjectOutcome SealObjectOutcome::from_dict(const Value& value) {
  const Value& object = response_object(value);
  SealObjectOutcome out;
  out.obj = required_string(member(object, "obj"), "obj");
  out.id = required_string(member(object, "id"), "id");
  const Value* outcome = member(object, "outcome");
  out.outcome = required_string(outcome, "outcome");
  if (!is_one_of(*outcome, kOutcomes)) throw core::ValueError("A seal-object result has an invalid outcome.");
  out.revision = optional_bounded_int(member(object, "revision"), 0);
  if (const Value* reason = member(object, "reason"); reason != nullptr && !reason->is_null()) {
    if (!reason->is_string()) throw core::ValueError("A seal-object result has an invalid reason.");
    out.reason = reason->get<std::string>();
  }
  for (const auto& [key, entry] : object.items()) {
    if (std::find(kOutcomeMembers.begin(), kOutcomeMembers.end(), key) == kOutcomeMembers.end()) {
      out.extensions[key] = entry;
    }
  }
  return out;
}

SealObjectsResponse SealObjectsResponse::from_dict(const Value& value) {
  const Value& object = response_object(value);
  SealObjectsResponse out;
  for (const Value& entry : required_list(member(object, "results"), "results")) {
    out.results.push_back(SealObjectOutcome::from_dict(required_dict(&entry, "result")));
  }
  return out;
}

}  // namespace elvarin::api

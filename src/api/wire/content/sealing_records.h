// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

// Bounded sealing batches (immutable records).
namespace elvarin::api {

// One account object chosen for a batch.
struct SealingObject {
  std::string obj;  // the object kind
  std::string id;

  static SealingObject from_dict(const core::json::Value& value);
  // {obj, id}: what the batch request sends.
  core::json::Value to_dict() const;
  friend bool operator==(const SealingObject&, const SealingObject&) = default;
};

// The result for one object of a batch. Never a request failure: the
// sealing repair reads it.
struct SealObjectOutcome {
  std::string obj;
  std::string id;
  std::string outcome;  // "sealed", "conflict", "unsealable" or "already_sealed"
  std::optional<std::int64_t> revision;
  std::optional<std::string> reason;
  // Every other member of the result object, verbatim and in wire order.
  core::json::Value extensions = core::json::Value::object();

  static SealObjectOutcome from_dict(const core::json::Value& value);
  friend bool operator==(const SealObjectOutcome&, const SealObjectOutcome&) = default;
};

struct SealObjectsResponse {
  std::vector<SealObjectOutcome> results;  // in wire order

  static SealObjectsResponse from_dict(const core::json::Value& value);
  friend bool operator==(const SealObjectsResponse&, const SealObjectsResponse&) = default;
};

}  // namespace elvarin::api

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace elvarin::core {

// One task agreed in the meeting. `due` is free wording, never parsed.
struct ActionItem {
  std::string description;
  std::optional<std::string> owner;
  std::optional<std::string> due;

  // {"description", "owner", "due"}, null for absent values.
  json::Value to_dict() const;
  // "description" is required; the others default to absent.
  static ActionItem from_dict(const json::Value& form);

  bool operator==(const ActionItem&) const = default;
};

// One notable question and its answer.
struct QA {
  std::string question;
  std::optional<std::string> answer;
  std::optional<std::string> asked_by;
  std::optional<std::string> answered_by;

  // {"question", "answer", "asked_by", "answered_by"}, null for absent values.
  json::Value to_dict() const;
  // "question" is required; the others default to absent.
  static QA from_dict(const json::Value& form);

  bool operator==(const QA&) const = default;
};

// Structured notes of a meeting. The dictionary form is a stored format.
struct Notes {
  std::string title;
  std::string summary;
  std::vector<std::string> key_points;
  std::vector<ActionItem> action_items;
  std::vector<std::string> decisions;
  std::vector<QA> questions_and_answers;
  std::vector<std::string> follow_ups;
  std::vector<std::string> participants;

  // The eight fields in declaration order.
  json::Value to_dict() const;
  // "title" and "summary" are required; a missing or null list is empty.
  static Notes from_dict(const json::Value& form);

  bool operator==(const Notes&) const = default;
};

}  // namespace elvarin::core

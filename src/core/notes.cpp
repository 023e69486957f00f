// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/notes.h"

#include "core/record_fields.h"

namespace elvarin::core {

namespace rf = record_fields;

json::Value ActionItem::to_dict() const {
  json::Value out = json::Value::object();
  out["description"] = description;
  out["owner"] = rf::to_json(owner);
  out["due"] = rf::to_json(due);
  return out;
}

ActionItem ActionItem::from_dict(const json::Value& form) {
  constexpr std::string_view kRecord = "ActionItem";
  rf::expect_object(form, kRecord);
  ActionItem out;
  out.description = rf::text(rf::required(form, kRecord, "description"), kRecord, "description");
  out.owner = rf::optional_text(form, kRecord, "owner");
  out.due = rf::optional_text(form, kRecord, "due");
  return out;
}

json::Value QA::to_dict() const {
  json::Value out = json::Value::object();
  out["question"] = question;
  out["answer"] = rf::to_json(answer);
  out["asked_by"] = rf::to_json(asked_by);
  out["answered_by"] = rf::to_json(answered_by);
  return out;
}

QA QA::from_dict(const json::Value& form) {
  constexpr std::string_view kRecord = "QA";
  rf::expect_object(form, kRecord);
  QA out;
  out.question = rf::text(rf::required(form, kRecord, "question"), kRecord, "question");
  out.answer = rf::optional_text(form, kRecord, "answer");
  out.asked_by = rf::optional_text(form, kRecord, "asked_by");
  out.answered_by = rf::optional_text(form, kRecord, "answered_by");
  return out;
}

json::Value Notes::to_dict() const {
  json::Value out = json::Value::object();
  out["title"] = title;
  out["summary"] = summary;
  out["key_points"] = rf::to_json(key_points);
  out["action_items"] = rf::to_json(action_items);
  out["decisions"] = rf::to_json(decisions);
  out["questions_and_answers"] = rf::to_json(questions_and_answers);
  out["follow_ups"] = rf::to_json(follow_ups);
  out["participants"] = rf::to_json(participants);
  return out;
}

Notes Notes::from_dict(const json::Value& form) {
  constexpr std::string_view kRecord = "Notes";
  rf::expect_object(form, kRecord);
  Notes out;
  out.title = rf::text(rf::required(form, kRecord, "title"), kRecord, "title");
  out.summary = rf::text(rf::required(form, kRecord, "summary"), kRecord, "summary");
  out.key_points = rf::text_list(form, kRecord, "key_points");
  out.action_items = rf::record_list<ActionItem>(form, kRecord, "action_items");
  out.decisions = rf::text_list(form, kRecord, "decisions");
  out.questions_and_answers = rf::record_list<QA>(form, kRecord, "questions_and_answers");
  out.follow_ups = rf::text_list(form, kRecord, "follow_ups");
  out.participants = rf::text_list(form, kRecord, "participants");
  return out;
}

}  // namespace elvarin::core

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/content/content_decoders.h"

#include "core/error.h"

namespace elvarin::api::wire {
namespace {

// Decodes transcript segments and meeting notes from JSON into core records, refusing malformed
// input by throwing. notes_from_dict() runs the two entry decoders over its lists, and nothing is
// caught on the way, so one bad action item or question rejects the complete notes. Free text such
// as a description, question, title or summary is only checked for being a string, so an empty one
// passes.
core::ActionItem action_item_from_dict(const Value& entry) {
  const Value& object = required_dict(&entry, "action item");
  const Value* description = member(object, "description");
  if (description == nullptr || !description->is_string()) {
    throw core::ValueError("Action-item description must be a string.");
  }
  core::ActionItem out;
  out.description = description->get<std::string>();
  out.owner = required_nullable_string(member(object, "owner"), "action-item owner");
  out.due = required_nullable_string(member(object, "due"), "action-item due");
  return out;
}

core::QA question_from_dict(const Value& entry) {
  const Value& object = required_dict(&entry, "question and answer");
  const Value* question = member(object, "question");
  if (question == nullptr || !question->is_string()) throw core::ValueError("Question text must be a string.");
  core::QA out;
  out.question = question->get<std::string>();
  out.answer = required_nullable_string(member(object, "answer"), "answer");
  out.asked_by = required_nullable_string(member(object, "asked_by"), "asked_by");
  out.answered_by = required_nullable_string(member(object, "answered_by"), "answered_by");
  return out;
}

}  // namespace

core::Segment segment_from_dict(const Value* value) {
  const Value& object = required_dict(value, "segment");
  const double start = finite_number(member(object, "start"), "segment.start");
  const double end = finite_number(member(object, "end"), "segment.end");
  // Equal times pass, so a segment from 4.0 to 4.0 is accepted and one from 4.0 to 3.5 is refused.
  // A NaN would make this comparison false and slip through, which is why both values go through
  // finite_number() first.
  if (end < start) throw core::ValueError("segment.end cannot precede segment.start.");
  const Value* text = member(object, "text");
  if (text == nullptr || !text->is_string()) throw core::ValueError("segment.text must be a string.");
  std::string speaker = required_string(member(object, "speaker"), "segment.speaker");
  // The speaker is a local string and can be moved from; the text is passed as a reference into
  // the JSON value, without an intermediate string.
  return core::Segment(std::move(speaker), start, end, text->get_ref<const std::string&>());
}

core::Notes notes_from_dict(const Value* value) {
  const Value& object = required_dict(value, "notes");
  const Value* title = member(object, "title");
  const Value* summary = member(object, "summary");
  // The null tests come first in each pair because member() can give a null pointer. One message
  // covers both fields, so it does not tell which was wrong.
  if (title == nullptr || !title->is_string() || summary == nullptr || !summary->is_string()) {
    throw core::ValueError("Notes title and summary must be strings.");
  }
  core::Notes out;
  out.title = title->get<std::string>();
  out.summary = summary->get<std::string>();
  // Entries are appended in the order received. The record is local until the return, so a throw
  // from a later entry or list leaves the caller with no partial notes.
  for (const Value& entry : required_list(member(object, "action_items"), "action_items")) {
    out.action_items.push_back(action_item_from_dict(entry));
  }
  for (const Value& entry : required_list(member(object, "questions_and_answers"), "questions_and_answers")) {
    out.questions_and_answers.push_back(question_from_dict(entry));
  }
  out.key_points = string_list(member(object, "key_points"), "key_points");
  out.decisions = string_list(member(object, "decisions"), "decisions");
  out.follow_ups = string_list(member(object, "follow_ups"), "follow_ups");
  out.participants = string_list(member(object, "participants"), "participants");
  return out;
}

}  // namespace elvarin::api::wire

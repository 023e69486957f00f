// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"
#include "core/meeting.h"
#include "storage/payload_codec.h"

namespace elvarin::storage {

// JSON pieces for hand-written meeting payloads; every argument is JSON text.
inline std::string segment_json(const std::string& start = "0.5", const std::string& end = "2.0",
                                const std::string& text = R"("Let us review the budget")",
                                const std::string& speaker = R"("You")") {
  // Arguments are pasted in as they are, so a string value must bring its own quotes, and nothing
  // checks that the result is valid JSON. The defaults give {"speaker": "You", "start": 0.5,
  // "end": 2.0, "text": "Let us review the budget"}. Since text comes last, whatever follows its
  // value inside the argument lands in the same segment object.
  return R"({"speaker": )" + speaker + R"(, "start": )" + start + R"(, "end": )" + end + R"(, "text": )" + text + "}";
}

// `rest` is the whole tail of the object, so passing it replaces language and duration together.
// That is how the cases drop one of them or give it another type: a changed duration has to repeat
// the language member.
inline std::string transcript_json(const std::string& segments = "[" + segment_json() + "]",
                                   const std::string& rest = R"("language": "en", "duration": 60.0)") {
  // The comma before `rest` is written regardless, so an empty `rest` would leave a trailing comma
  // and break the JSON. A transcript without a segments member can't be made here; the cases that
  // need one write the object out by hand.
  return R"({"segments": )" + segments + ", " + rest + "}";
}

// `more` follows the two required members and starts with ", ".
inline std::string payload_json(const std::string& more = "", const std::string& title = R"("Weekly sync")",
                                const std::string& transcript = transcript_json()) {
  // The truncated case depends on this exact layout. Its first 40 characters are 10 for the brace
  // and title name, 13 for "Weekly sync" in quotes, 16 up to the transcript value and 1 for that
  // value's opening brace, so the cut falls just inside the transcript. Changing the default title
  // or the spacing moves it.
  return R"({"title": )" + title + R"(, "transcript": )" + transcript + more + "}";
}

// How a payload is read: straight into the record, or through the JSON tree.
enum class ReadPath { kDirect, kGeneral };

// One row of the table: a payload and the way it is expected to be read. The path does not say
// whether a record comes out, since kGeneral covers unknown members as well as broken JSON;
// general_outcome gives the result to compare with.
struct PayloadCase {
  // Names are distinct and made of lower-case letters, digits and underscores, which also lets
  // them serve as GoogleTest parameter names. Keep new ones to that.
  std::string name;
  // Held as a std::string because length matters: one case ends in a NUL byte, which a plain C
  // string would lose. Some rows are not valid UTF-8, so don't treat the bytes as printable text.
  std::string text;
  ReadPath path;
};

// Keeps failure output readable: without it a report could show thousands of characters, as in
// segment_text_long, or raw invalid bytes.
inline void PrintTo(const PayloadCase& c, std::ostream* out) { *out << c.name; }

// Payloads of every shape a stored row may hold: the store's own form and
// its variations, odd and repeated members, escapes, non-ASCII text, numbers
// at their edges, wrong types, missing members and broken JSON.
inline std::vector<PayloadCase> payload_corpus() {
  using P = ReadPath;
  // A bare object with no leading comma, as the case using it writes the member name first. It
  // mixes the forms a list can take, with entries in key_points, none in decisions and null for
  // follow_ups, and puts null beside text in the inner objects, so a single payload covers them
  // together.
  const std::string notes =
      R"({"title": "Notes", "summary": "Sum", "key_points": ["a", "b"], "action_items": [{"description": "Send", )"
      R"("owner": "Dana", "due": null}], "decisions": [], "questions_and_answers": [{"question": "Why?", )"
      R"("answer": null, "asked_by": "You", "answered_by": null}], "follow_ups": null, "participants": ["You"]})";
  // Starts with a comma because it is passed whole as `more`, behind the default title and
  // transcript. notes is null here since notes_in_full covers its contents. notes_usage holds one
  // text and one null, so a null inside a nested object is covered too.
  const std::string all_members =
      R"(, "notes": null, "speaker_renames": {"Remote": "Dana"}, "transcript_provider": "cloud", )"
      R"("notes_model": null, "notes_usage": {"requested_service_tier": "flex", "service_tier": null}, )"
      R"("notes_style_id": null, "notes_generated_at": null, "server_updated_at": "2026-03-01T11:06:00Z", )"
      R"("revision": 4, "representation": "plaintext")";
  // Puts number text in a segment's start, where a comma follows it. The end stays 2.0, so values
  // such as 1e23 start after they end; these cases are about reading numbers, not about the order
  // of times.
  const auto with_start = [](const std::string& number) {
    // with_start("7") yields "start": 7, while with_start(R"("0")") yields a string and so a wrong
    // type. Passing the number as text keeps its spelling: 00.5, 1. and 2.5E+2 reach the reader as
    // written, which a double formatted here could not do.
    return payload_json("", R"("t")", transcript_json("[" + segment_json(number) + "]"));
  };
  // Unlike with_start, this puts the number last in its object, so a closing brace ends it instead
  // of a comma. The segments list is empty, which leaves duration as the one number in the
  // payload.
  const auto with_duration = [](const std::string& number) {
    return payload_json("", R"("t")", transcript_json("[]", R"("language": "en", "duration": )" + number));
  };
  const auto with_title = [](const std::string& title) { return payload_json("", title); };
  const auto with_text = [](const std::string& text) {
    // Because text closes the segment, the argument can carry more members with it. R"("x",
    // "text": "y")" gives a segment with text twice, and R"("x", "words": [])" one with an unknown
    // member.
    return payload_json("", R"("t")", transcript_json("[" + segment_json("0.5", "2.0", text) + "]"));
  };
  // Many rows come in pairs around a limit, so keep both sides when changing one. Revision
  // 9223372036854775807, the largest int64, is kDirect and one more is kGeneral. 123456789.012345
  // has 9 + 6 = 15 digits, its neighbour 10 + 6 = 16. 9007199254740993 lies halfway between two
  // doubles, so it tests rounding. In segment_text_escaped_marks the raw dots number 20 and 10,
  // and just the two decoded escapes join them into a run of 32.
  return {
      // The store's own form and what a reader must accept of any object.
      {"every_member", payload_json(all_members), P::kDirect},
      {"notes_in_full", payload_json(R"(, "notes": )" + notes), P::kDirect},
      {"members_reordered", R"({"transcript": {"duration": 1.0, "language": "en"}, "revision": null, "title": "x"})",
       P::kDirect},
      {"no_segments_member", payload_json("", R"("t")", R"({"language": "en", "duration": 1.0})"), P::kDirect},
      {"null_segments", payload_json("", R"("t")", transcript_json("null")), P::kDirect},
      {"nulls_for_every_optional",
       payload_json(R"(, "notes": null, "speaker_renames": null, "notes_usage": null, "revision": null, )"
                    R"("representation": null, "notes_model": null)"),
       P::kDirect},
      {"empty_containers",
       payload_json(R"(, "speaker_renames": {}, "notes_usage": {})", R"("")", transcript_json("[]")), P::kDirect},
      {"json_white_space", "\r\n{\t\"title\" :\"t\" ,\n\"transcript\":{ \"language\":\"en\",\"duration\":2 } }\n ",
       P::kDirect},
      {"many_segments",
       payload_json("", R"("t")",
                    transcript_json("[" + segment_json() + ", " + segment_json("3", "4.25", R"("second line")") + ", " +
                                    segment_json("-1.5", "1e1", R"("  third  ")", R"("Remote")") + "]")),
       P::kDirect},
      // Escapes and text.
      {"simple_escapes", with_title(R"("q\"b\\s\/b\bf\fn\nr\rt\t")"), P::kDirect},
      {"unicode_escapes", with_title(R"("\u00e9\u00C9\u4e2d\u0041")"), P::kDirect},
      {"surrogate_pair_escape", with_title(R"("\ud83d\ude00")"), P::kDirect},
      {"escaped_nul", with_title(R"("a\u0000b")"), P::kDirect},
      {"escaped_control_in_segment_text", with_text(R"("line\nbreak\u0007")"), P::kDirect},
      {"raw_non_ascii", with_title("\"R\xC3\xA9union \xE4\xBC\x9A\xE8\xAD\xB0 \xF0\x9F\x98\x80\""), P::kDirect},
      {"escaped_label_and_key", payload_json(R"(, "speaker_renames": {"Re\u006dote": "D\u0061na", "": "x"})"),
       P::kDirect},
      {"segment_text_to_clean", with_text(R"("   budget   ")"), P::kDirect},
      {"segment_text_of_marks", with_text("\"ok " + std::string(40, '!') + "\""), P::kDirect},
      // The last two marks share a block with the closing quote.
      {"segment_text_of_marks_up_to_the_quote", with_text("\"ab" + std::string(32, '?') + "\""), P::kDirect},
      {"segment_text_without_content", with_text(R"("... ?")"), P::kDirect},
      {"segment_text_empty", with_text(R"("")"), P::kDirect},
      {"segment_text_escaped_marks",
       with_text("\"ok " + std::string(20, '.') + R"(\u002e\u002E)" + std::string(10, '.') + "\""), P::kDirect},
      {"segment_text_escaped_space_edge", with_text(R"("\u00a0budget\u2028")"), P::kDirect},
      {"segment_text_long", with_text("\"" + std::string(5000, 'a') + " " + std::string(31, '?') + "\""), P::kDirect},
      // Numbers.
      {"integer_times", with_start("7"), P::kDirect},
      {"negative_zero_integer", with_start("-0"), P::kDirect},
      {"negative_zero_float", with_start("-0.0"), P::kDirect},
      // Up to fifteen digits in all read in one pass; one more takes the long way.
      {"fifteen_digits", with_start("123456789.012345"), P::kDirect},
      {"sixteen_digits", with_start("1234567890.123456"), P::kDirect},
      {"fifteen_digit_integer", with_duration("-999999999999999"), P::kDirect},
      {"small_fraction", with_start("0.0625"), P::kDirect},
      {"negative_time", with_start("-6.5"), P::kDirect},
      {"doubled_zero_fraction", with_start("00.5"), P::kGeneral},
      {"exponent_forms", with_start("2.5E+2"), P::kDirect},
      {"negative_exponent", with_start("-2.5e-3"), P::kDirect},
      {"largest_exact_power", with_start("1e22"), P::kDirect},
      {"beyond_exact_power", with_start("1e23"), P::kDirect},
      {"many_digits", with_start("3.14159265358979323846264338327950288"), P::kDirect},
      {"halfway_digits", with_start("9007199254740993.0"), P::kDirect},
      {"smallest_subnormal", with_start("5e-324"), P::kDirect},
      {"largest_double", with_duration("1.7976931348623157e308"), P::kDirect},
      {"integer_above_exact", with_duration("123456789012345678"), P::kDirect},
      {"most_negative_integer", with_duration("-9223372036854775808"), P::kDirect},
      {"integer_above_int64", with_duration("9223372036854775808"), P::kGeneral},
      {"integer_above_uint64", with_duration("18446744073709551616"), P::kGeneral},
      {"float_overflow", with_duration("1e999"), P::kGeneral},
      {"float_underflow", with_duration("1e-400"), P::kGeneral},
      {"revision_largest", payload_json(R"(, "revision": 9223372036854775807)"), P::kDirect},
      {"revision_negative", payload_json(R"(, "revision": -5)"), P::kDirect},
      {"revision_too_large", payload_json(R"(, "revision": 9223372036854775808)"), P::kGeneral},
      {"revision_float", payload_json(R"(, "revision": 1.0)"), P::kGeneral},
      {"revision_boolean", payload_json(R"(, "revision": true)"), P::kGeneral},
      {"revision_text", payload_json(R"(, "revision": "4")"), P::kGeneral},
      // Members the direct reading leaves to the general path.
      {"unknown_member", payload_json(R"(, "flagged": true, "id": "other", "extra": [1, {"a": null}])"), P::kGeneral},
      {"unknown_member_with_nan", payload_json(R"(, "extra": [NaN])"), P::kGeneral},
      {"unknown_segment_member", with_text(R"("x", "words": [])"), P::kGeneral},
      {"name_extending_the_next_member",
       R"({"title": "t", "transcripts": 1, "transcript": {"language": "en", "duration": 1.0}})", P::kGeneral},
      {"usage_not_an_object", payload_json(R"(, "notes_usage": "flex")"), P::kGeneral},
      {"usage_member_not_text", payload_json(R"(, "notes_usage": {"service_tier": 5})"), P::kGeneral},
      {"usage_unknown_member", payload_json(R"(, "notes_usage": {"tier": "x"})"), P::kGeneral},
      {"escaped_member_name", R"({"t\u0069tle": "x", "transcript": {"language": "en", "duration": 1}})", P::kGeneral},
      {"deep_unknown_member", payload_json(", \"extra\": " + std::string(600, '[') + std::string(600, ']')),
       P::kGeneral},
      // Repeated members.
      {"repeated_title", payload_json(R"(, "title": "again")"), P::kGeneral},
      {"repeated_segment_member", with_text(R"("x", "text": "y")"), P::kGeneral},
      {"repeated_label", payload_json(R"(, "speaker_renames": {"a": "x", "a": "y"})"), P::kGeneral},
      {"repeated_label_after_decoding", payload_json(R"(, "speaker_renames": {"a": "x", "\u0061": "y"})"), P::kGeneral},
      // Missing members and wrong types.
      {"no_title", R"({"transcript": {"language": "en", "duration": 1.0}})", P::kGeneral},
      {"no_transcript", R"({"title": "t"})", P::kGeneral},
      {"no_language", payload_json("", R"("t")", R"({"segments": [], "duration": 1.0})"), P::kGeneral},
      {"no_duration", payload_json("", R"("t")", R"({"segments": [], "language": "en"})"), P::kGeneral},
      {"segment_without_text",
       payload_json("", R"("t")", transcript_json(R"([{"speaker": "a", "start": 0, "end": 1}])")), P::kGeneral},
      {"notes_without_summary", payload_json(R"(, "notes": {"title": "t"})"), P::kGeneral},
      {"action_item_without_description",
       payload_json(R"(, "notes": {"title": "t", "summary": "s", )"
                    R"("action_items": [{"owner": "x"}]})"),
       P::kGeneral},
      {"title_number", with_title("3"), P::kGeneral},
      {"title_null", with_title("null"), P::kGeneral},
      {"transcript_text", payload_json("", R"("t")", R"("x")"), P::kGeneral},
      {"transcript_null", payload_json("", R"("t")", "null"), P::kGeneral},
      {"segments_text", payload_json("", R"("t")", transcript_json(R"("none")")), P::kGeneral},
      {"segment_number", payload_json("", R"("t")", transcript_json("[5]")), P::kGeneral},
      {"speaker_number", payload_json("", R"("t")", transcript_json("[" + segment_json("0", "1", R"("x")", "1") + "]")),
       P::kGeneral},
      {"start_text", with_start(R"("0")"), P::kGeneral},
      {"start_boolean", with_start("true"), P::kGeneral},
      {"text_null", with_text("null"), P::kGeneral},
      {"language_null", payload_json("", R"("t")", transcript_json("[]", R"("language": null, "duration": 1.0)")),
       P::kGeneral},
      {"renames_list", payload_json(R"(, "speaker_renames": ["a"])"), P::kGeneral},
      {"rename_number", payload_json(R"(, "speaker_renames": {"a": 3})"), P::kGeneral},
      {"notes_text", payload_json(R"(, "notes": "x")"), P::kGeneral},
      {"key_points_text", payload_json(R"(, "notes": {"title": "t", "summary": "s", "key_points": "x"})"), P::kGeneral},
      {"key_point_number", payload_json(R"(, "notes": {"title": "t", "summary": "s", "key_points": [1]})"),
       P::kGeneral},
      {"provider_number", payload_json(R"(, "transcript_provider": 5)"), P::kGeneral},
      {"representation_boolean", payload_json(R"(, "representation": false)"), P::kGeneral},
      // Broken or refused JSON.
      {"empty", "", P::kGeneral},
      {"only_space", "  ", P::kGeneral},
      {"not_an_object", "[1, 2]", P::kGeneral},
      {"a_string", R"("text")", P::kGeneral},
      {"null_document", "null", P::kGeneral},
      {"truncated", payload_json().substr(0, 40), P::kGeneral},
      {"unclosed_object", payload_json().substr(0, payload_json().size() - 1), P::kGeneral},
      {"trailing_comma_in_object", payload_json(",", R"("t")"), P::kGeneral},
      {"trailing_comma_in_array", payload_json("", R"("t")", transcript_json("[" + segment_json() + ",]")),
       P::kGeneral},
      {"leading_comma_in_array", payload_json("", R"("t")", transcript_json("[," + segment_json() + "]")), P::kGeneral},
      {"missing_colon", R"({"title" "t", "transcript": {"language": "en", "duration": 1.0}})", P::kGeneral},
      {"missing_comma", R"({"title": "t" "transcript": {"language": "en", "duration": 1.0}})", P::kGeneral},
      {"unquoted_name", R"({title: "t", "transcript": {"language": "en", "duration": 1.0}})", P::kGeneral},
      {"single_quotes", R"({'title': 't', "transcript": {"language": "en", "duration": 1.0}})", P::kGeneral},
      {"colon_after_value", R"({"title": "a": "b", "transcript": {"language": "en", "duration": 1.0}})", P::kGeneral},
      {"bracket_closes_object", R"({"title": "t", "transcript": {"language": "en", "duration": 1.0]})", P::kGeneral},
      {"brace_closes_array", payload_json("", R"("t")", transcript_json("[" + segment_json() + "}")), P::kGeneral},
      {"name_without_value", payload_json(R"(, "notes")"), P::kGeneral},
      {"value_without_name", payload_json(R"(, "x")"), P::kGeneral},
      {"text_after_object", payload_json() + " x", P::kGeneral},
      {"second_object", payload_json() + payload_json(), P::kGeneral},
      {"extra_closing_brace", payload_json() + "}", P::kGeneral},
      {"byte_order_mark", "\xEF\xBB\xBF" + payload_json(), P::kGeneral},
      {"nul_byte_after_object", payload_json() + std::string(1, '\0'), P::kGeneral},
      {"raw_tab_in_text", with_title("\"a\tb\""), P::kGeneral},
      {"raw_newline_in_text", with_text("\"a\nb\""), P::kGeneral},
      {"invalid_utf8", with_title("\"bud\xFFget\""), P::kGeneral},
      {"overlong_utf8", with_title("\"\xC0\xAF\""), P::kGeneral},
      {"utf8_surrogate", with_title("\"\xED\xA0\x80\""), P::kGeneral},
      {"truncated_utf8", with_text("\"budget \xE4\xBC\""), P::kGeneral},
      {"lone_high_surrogate", with_title(R"("\ud800")"), P::kGeneral},
      {"lone_low_surrogate", with_title(R"("\udc00")"), P::kGeneral},
      {"high_surrogate_then_letter", with_title(R"("\ud800\u0041")"), P::kGeneral},
      {"unknown_escape", with_title(R"("\x41")"), P::kGeneral},
      {"short_unicode_escape", with_title(R"("\u12")"), P::kGeneral},
      {"nan", with_start("NaN"), P::kGeneral},
      {"infinity", with_duration("Infinity"), P::kGeneral},
      {"negative_infinity", with_duration("-Infinity"), P::kGeneral},
      {"leading_zero", with_start("01"), P::kGeneral},
      {"bare_fraction", with_start(".5"), P::kGeneral},
      {"dot_without_digits", with_start("1."), P::kGeneral},
      {"exponent_without_digits", with_start("1e"), P::kGeneral},
      {"plus_sign", with_start("+1"), P::kGeneral},
      {"bare_minus", with_start("-"), P::kGeneral},
      {"hex_number", with_start("0x10"), P::kGeneral},
      {"truncated_literal", payload_json(R"(, "notes": nul)"), P::kGeneral},
      {"literal_with_tail", payload_json(R"(, "notes": nullx)"), P::kGeneral},
      {"vertical_tab_as_space", "{\"title\":\v\"t\", \"transcript\": {\"language\": \"en\", \"duration\": 1.0}}",
       P::kGeneral},
      {"no_break_space_as_space", "{\"title\":\xC2\xA0\"t\", \"transcript\": {\"language\": \"en\", \"duration\": 1}}",
       P::kGeneral},
  };
}

// What reading a payload gives: a record, or a failure by type and message.
struct PayloadOutcome {
  // Set when the read succeeded and empty when it failed, in which case form is empty as well.
  std::optional<core::Meeting> meeting;
  // Error type token, a colon and the message; empty after a successful read.
  std::string failure;
  // The record as canonical JSON: tells -0.0 from 0.0, which == does not.
  std::string form;
};

// Runs `read` once, before returning, and turns a core::Error into a value, so a payload that must
// fail can be compared like one that reads. Other exceptions pass through to the caller.
inline PayloadOutcome outcome_of(const std::function<core::Meeting()>& read) {
  try {
    // Not const, so that the record can be moved into the outcome below.
    core::Meeting meeting = read();
    // Must come before the move, since to_dict reads the record that the move empties. It also
    // stands inside the try, so a core::Error thrown while writing the form is recorded as a
    // failure, with no record kept.
    std::string form = core::json::dump(meeting.to_dict(), core::json::canonical());
    return PayloadOutcome{std::move(meeting), {}, std::move(form)};
  } catch (const core::Error& error) {
    // With record and form both empty, two failed outcomes can differ in the failure text alone.
    return PayloadOutcome{std::nullopt, std::string(error.type_token()) + ": " + error.what(), {}};
  }
}

// The reading every stored row had before the direct one: the JSON tree,
// then the record's dictionary form.
inline PayloadOutcome general_outcome(const std::string& text, const MeetingColumns& columns = {}) {
  // Parsing happens inside the lambda, so broken JSON becomes a failure in the outcome instead of
  // an exception here. The captures by reference hold because outcome_of calls the lambda before
  // it returns. Columns default to an empty set; whatever is compared with this outcome must be
  // read with the same columns, or the records will differ for reasons unrelated to the payload.
  return outcome_of([&] { return meeting_from_payload(parse_payload(text), columns); });
}

}  // namespace elvarin::storage

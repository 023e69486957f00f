// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "export_flow/metadata_observation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace elvarin::export_flow {
namespace {

using core::json::Value;

Value document() {
  return Value::parse(R"({"id":"m","updated_at":"2026-03-04T11:00:00Z","deleted_at":null,
    "transcript_status":"final","notes_status":"ready","title_envelope":{"x":1},
    "content_state":{"title":{"revision":2,"representation":"sealed"},
                     "speaker_renames":{"revision":0,"representation":"plaintext"}}})");
}

struct Edit {
  const char* name;
  std::function<void(Value&)> apply;
  bool same;
};

void PrintTo(const Edit& edit, std::ostream* out) { *out << edit.name; }

class MetadataObservationEdit : public ::testing::TestWithParam<Edit> {};

TEST_P(MetadataObservationEdit, ComparesKindValueAndPresenceOfTheNinePlaces) {
  Value edited = document();
  GetParam().apply(edited);
  EXPECT_EQ(MetadataObservation::of(document()) == MetadataObservation::of(edited), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Places, MetadataObservationEdit,
    ::testing::Values(
        Edit{"Unchanged", [](Value&) {}, true},
        Edit{"OutsideTheFence", [](Value& d) { d["title_envelope"] = Value::object(); }, true},
        Edit{"SignedAndUnsignedIntegers", [](Value& d) { d["content_state"]["title"]["revision"] = std::int64_t{2}; },
             true},
        Edit{"UpdatedAt", [](Value& d) { d["updated_at"] = "2026-03-04T11:00:01Z"; }, false},
        Edit{"IntegerBecomesFloat", [](Value& d) { d["content_state"]["title"]["revision"] = 2.0; }, false},
        Edit{"BooleanForInteger", [](Value& d) { d["content_state"]["speaker_renames"]["revision"] = false; }, false},
        Edit{"NullBecomesMissing", [](Value& d) { d.erase("deleted_at"); }, false},
        Edit{"Representation", [](Value& d) { d["content_state"]["title"]["representation"] = "plaintext"; }, false},
        Edit{"NotesStatus", [](Value& d) { d["notes_status"] = "pending"; }, false},
        Edit{"ContentStateGone", [](Value& d) { d.erase("content_state"); }, false},
        Edit{"NotAnObject", [](Value& d) { d = Value::array(); }, false}),
    [](const ::testing::TestParamInfo<Edit>& info) { return std::string(info.param.name); });

TEST(MetadataObservation, TwoDocumentsMissingEverythingAreEqual) {
  EXPECT_TRUE(MetadataObservation::of(Value::array()) == MetadataObservation::of(Value("text")));
}

}  // namespace
}  // namespace elvarin::export_flow

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/crash/event_rebuild.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace elvarin::core::crash {
namespace {

using json::Value;

class EventRebuild : public ::testing::Test {
 protected:
  EventRebuild() {
    std::filesystem::create_directories(temp_.path() / "src" / "core");
    std::ofstream(temp_.path() / "src" / "core" / "error.cpp") << "// code";
    paths_.code_root = temp_.path() / "src";
    context_.library = &library_;
    context_.release = "elvarin-windows@2.0.0";
    context_.paths = &paths_;
    context_.wall = &wall_;
  }

  Value minimal() const {
    return Value::parse(R"({"event_id":"0123456789abcdef0123456789abcdef","timestamp":"2026-01-02T03:04:05Z",
      "exception":{"values":[{"type":"ValueError","module":"elvarin::core","value":"secret meeting title"}]}})");
  }

  std::optional<Value> rebuild(const Value& event) {
    CrashHint hint;
    return before_send(event, hint, context_);
  }

  test_support::TempDir temp_;
  LibraryInfo library_{"elvarin.crash", "2.0.0"};
  TrustedPathRule paths_;
  test_support::FakeWallClock wall_;
  RebuildContext context_;
};

TEST_F(EventRebuild, KeepsOnlyTheSchemaAndBlanksMessages) {
  Value event = minimal();
  event["message"] = "free text";
  event["breadcrumbs"] = Value::array({Value::object()});
  event["request"] = Value{{"data", "body"}};
  event["extra"] = Value{{"path", "/home/ana/notes.txt"}};
  event["user"] = Value{{"email", "ana@example.com"}};
  event["server_name"] = "ana-laptop";
  event["level"] = "fatal";
  auto out = rebuild(event);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, Value::parse(R"({
    "event_id":"0123456789abcdef0123456789abcdef","timestamp":"2026-01-02T03:04:05+00:00",
    "platform":"native","release":"elvarin-windows@2.0.0","environment":"production","level":"fatal",
    "sdk":{"name":"elvarin.crash","version":"2.0.0"},
    "exception":{"values":[{"type":"ValueError","module":"elvarin::core","value":"",
                            "mechanism":{},"stacktrace":{"frames":[]}}]},
    "contexts":{"os":{},"device":{},"runtime":{}}})"));
}

TEST_F(EventRebuild, DropsWhatMustNotLeave) {
  struct Case {
    const char* name;
    std::function<void(Value&)> change;
  };
  const Case cases[] = {
      {"message only",
       [](Value& e) {
         e.erase("exception");
         e["message"] = "hello";
       }},
      {"empty values", [](Value& e) { e["exception"]["values"] = Value::array(); }},
      {"transaction", [](Value& e) { e["type"] = "transaction"; }},
      {"check-in", [](Value& e) { e["type"] = "check_in"; }},
      {"unparsable timestamp", [](Value& e) { e["timestamp"] = "last tuesday"; }},
      {"non-object exception value", [](Value& e) { e["exception"]["values"] = Value::array({"oops"}); }},
  };
  for (const Case& c : cases) {
    Value event = minimal();
    c.change(event);
    EXPECT_FALSE(rebuild(event)) << c.name;
  }
  EXPECT_TRUE(rebuild(minimal()));
  context_.stopped = true;
  EXPECT_FALSE(rebuild(minimal()));
  context_.stopped = false;
  context_.library = nullptr;
  EXPECT_FALSE(rebuild(minimal()));
}

TEST_F(EventRebuild, RemovesAttachmentsFromTheHint) {
  CrashHint hint;
  hint.attachments.push_back(EnvelopeItem{Value{{"type", "attachment"}}, "screenshot"});
  EXPECT_TRUE(before_send(minimal(), hint, context_));
  EXPECT_TRUE(hint.attachments.empty());
}

TEST_F(EventRebuild, EventIdKeptOnlyWhenThirtyTwoHex) {
  struct Case {
    Value id;
    bool kept;
  };
  const Case cases[] = {{"0123456789ABCDEF0123456789ABCDEF", true},
                        {"0123456789abcdef0123456789abcde", false},
                        {"0123456789abcdef0123456789abcdeg", false},
                        {42, false}};
  for (const Case& c : cases) {
    Value event = minimal();
    event["event_id"] = c.id;
    auto out = rebuild(event);
    ASSERT_TRUE(out);
    const std::string id = (*out)["event_id"];
    if (c.kept) {
      EXPECT_EQ(id, c.id.get<std::string>());
    } else {
      EXPECT_EQ(id.size(), 32u);
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
      EXPECT_EQ(id[12], '4');
    }
  }
  Value event = minimal();
  event.erase("event_id");
  EXPECT_NE(rebuild(event).value()["event_id"], rebuild(event).value()["event_id"]);
}

TEST_F(EventRebuild, TimestampAndLevel) {
  wall_.set(std::chrono::system_clock::time_point{std::chrono::sys_days{std::chrono::year{2026} / 5 / 6}});
  struct Case {
    Value timestamp;
    const char* expected;
  };
  const Case cases[] = {{1767225600, "2026-01-01T00:00:00+00:00"},
                        {1767225600.5, "2026-01-01T00:00:00.500000+00:00"},
                        {nullptr, "2026-05-06T00:00:00+00:00"},
                        {true, "2026-05-06T00:00:00+00:00"},
                        {"2026-01-02T03:04:05.25-01:00", "2026-01-02T03:04:05.250000-01:00"}};
  for (const Case& c : cases) {
    Value event = minimal();
    event["timestamp"] = c.timestamp;
    EXPECT_EQ(rebuild(event).value()["timestamp"], c.expected) << c.timestamp.dump();
  }
  for (auto [given, expected] :
       {std::pair<Value, const char*>{"warning", "warning"}, {"critical", "error"}, {7, "error"}, {"INFO", "error"}}) {
    Value event = minimal();
    event["level"] = given;
    EXPECT_EQ(rebuild(event).value()["level"], expected);
  }
}

TEST_F(EventRebuild, ContextsKeepShortScalarsOfTheSchema) {
  Value event = minimal();
  event["contexts"] = Value::parse(R"({
    "os":{"name":"Windows","version":"10.0.22631","build":"22631","kernel_version":"x"},
    "device":{"arch":"x86_64","simulator":false,"model":{"nested":"no"},"family":1.5,"model_id":0},
    "runtime":{"name":"msvc","version":7},
    "culture":{"locale":"fr-FR"}})");
  event["contexts"]["device"]["model_id"] = std::nan("");
  event["contexts"]["os"]["name"] = std::string(64, 'a');
  event["contexts"]["os"]["version"] = std::string(65, 'b');
  std::string accented;
  for (int i = 0; i < 64; ++i) accented += "\xC3\xA9";  // 64 characters, 128 bytes
  event["contexts"]["os"]["build"] = accented;
  auto out = rebuild(event);
  ASSERT_TRUE(out);
  Value expected = Value::object();
  expected["os"] = Value{{"name", std::string(64, 'a')}, {"build", accented}};
  expected["device"] = Value{{"family", 1.5}, {"arch", "x86_64"}, {"simulator", false}};
  expected["runtime"] = Value{{"name", "msvc"}, {"version", 7}};
  EXPECT_EQ((*out)["contexts"], expected);
}

TEST_F(EventRebuild, FramesCarryOnlyTrustedFileNames) {
  const std::string inside = (temp_.path() / "src" / "core" / "error.cpp").string();
  Value event = minimal();
  event["exception"]["values"][0]["mechanism"] = Value{{"type", "generic"}, {"handled", 1}, {"data", "x"}};
  event["exception"]["values"][0]["stacktrace"]["frames"] = Value::array({
      Value{{"function", "raise"},
            {"module", "core"},
            {"lineno", 12},
            {"in_app", true},
            {"abs_path", inside},
            {"vars", Value{{"token", "abc"}}},
            {"context_line", "throw ValueError(secret);"}},
      Value{{"function", "open_document"}, {"lineno", 7}, {"abs_path", "/home/ana/Documents/plan.cpp"}},
      Value{{"function", 5}, {"lineno", 3.0}, {"in_app", "yes"}, {"filename", "relative.cpp"}},
  });
  auto out = rebuild(event);
  ASSERT_TRUE(out);
  const Value& value = (*out)["exception"]["values"][0];
  EXPECT_EQ(value["mechanism"], (Value{{"type", "generic"}}));
  EXPECT_EQ(value["stacktrace"]["frames"], Value::parse(R"([
    {"function":"raise","module":"core","lineno":12,"in_app":true,"filename":"core/error.cpp"},
    {"function":"open_document","lineno":7},
    {}])"));
}

}  // namespace
}  // namespace elvarin::core::crash

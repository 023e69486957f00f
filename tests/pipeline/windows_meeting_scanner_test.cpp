// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/windows_meeting_scanner.h"

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.h"
#include "pipeline/privacy_probe.h"

namespace elvarin::pipeline {
namespace {

// Where a fake window fails.
enum class Fault { NONE, VISIBILITY, TITLE, PROCESS_ID };

struct FakeWindow {
  std::string title;
  std::int64_t pid = 0;
  bool visible = true;
  std::optional<std::int64_t> size;  // default: the title's bytes
  Fault fault = Fault::NONE;
};

// A scripted window list that counts what a pass asks of it.
class FakeWindowSource final : public WindowSource {
 public:
  std::vector<FakeWindow> windows;
  std::map<std::int64_t, std::string> executables;
  bool enumeration_fails = false;
  bool everything_throws = false;
  std::vector<WindowHandle> titles_read;
  std::map<std::int64_t, int> executable_queries;
  int passes_ended = 0;

  std::vector<WindowHandle> top_level_windows() override {
    if (enumeration_fails) throw core::OSError("enumeration failed", 5);
    std::vector<WindowHandle> handles;
    for (std::size_t i = 0; i < windows.size(); ++i) handles.push_back(i);
    return handles;
  }
  bool is_visible(WindowHandle w) override {
    trip(w, Fault::VISIBILITY);
    return windows[w].visible;
  }
  std::int64_t title_size(WindowHandle w) override {
    trip(w, Fault::TITLE);
    return windows[w].size.value_or(static_cast<std::int64_t>(windows[w].title.size()));
  }
  std::string read_title(WindowHandle w) override {
    trip(w, Fault::TITLE);
    titles_read.push_back(w);
    return windows[w].title;
  }
  std::int64_t process_id(WindowHandle w) override {
    trip(w, Fault::PROCESS_ID);
    return windows[w].pid;
  }
  std::string executable_name(std::int64_t pid) override {
    if (everything_throws) throw std::bad_alloc();
    ++executable_queries[pid];
    if (pid == 666) throw core::OSError("process query failed", 13);
    const auto it = executables.find(pid);
    return it == executables.end() ? std::string() : it->second;
  }
  void end_pass() noexcept override { ++passes_ended; }

 private:
  void trip(WindowHandle w, Fault where) {
    if (everything_throws) throw std::runtime_error("everything fails");
    if (windows[w].fault == where) throw core::ValueError("window vanished");
  }
};

std::vector<std::string> keys(const std::vector<MeetingCandidate>& candidates) {
  std::vector<std::string> out;
  for (const MeetingCandidate& c : candidates) out.push_back(c.session_key());
  return out;
}

TEST(VisibleWindowsTest, FiltersByVisibilityAndTitleBeforeAskingAnyProcess) {
  FakeWindowSource source;
  source.executables = {{1, "zoom.exe"}, {2, "zoom.exe"}, {3, "zoom.exe"}, {4, "zoom.exe"}};
  source.windows = {
      {.title = "Zoom Meeting", .pid = 1, .visible = false},
      {.title = "Inbox", .pid = 2},
      {.title = "", .pid = 3},
      {.title = "Zoom Meeting", .pid = 4, .size = 0},
  };
  EXPECT_TRUE(visible_windows(source).empty());
  EXPECT_TRUE(source.executable_queries.empty());
}

TEST(VisibleWindowsTest, SkipsTitlesOverTheLengthLimitAndReadsNoHugeOne) {
  FakeWindowSource source;
  source.executables = {{1, "zoom.exe"}};
  const std::string at_limit = "Zoom Meeting " + std::string(kMaxTitleCharacters - 13, 'x');
  const std::string over_limit = at_limit + "x";
  // 8192 three-byte characters: within the limit although 24576 bytes long.
  std::string wide = "zoom meeting ";
  while (wide.size() < 13 + 3 * (kMaxTitleCharacters - 13)) wide += "\u4f1a";
  source.windows = {
      {.title = at_limit, .pid = 1},
      {.title = over_limit, .pid = 1},
      {.title = "Zoom Meeting", .pid = 1, .size = kMaxTitleBytes + 1},
      {.title = wide, .pid = 1},
  };
  const std::vector<WindowObservation> observations = visible_windows(source);
  ASSERT_EQ(observations.size(), 2u);
  EXPECT_EQ(observations[0].title, at_limit);
  EXPECT_EQ(observations[1].title, wide);
  EXPECT_EQ(source.titles_read, (std::vector<WindowHandle>{0, 1, 3}));
}

TEST(VisibleWindowsTest, AsksEachProcessOncePerPass) {
  FakeWindowSource source;
  source.executables = {{10, "teams.exe"}, {20, "notepad.exe"}};
  source.windows = {
      {.title = "Call A | Microsoft Teams", .pid = 10},
      {.title = "Meeting B", .pid = 10},
      {.title = "zoom notes", .pid = 20},
      {.title = "zoom notes 2", .pid = 20},
      {.title = "call me", .pid = 666},
      {.title = "call me too", .pid = 666},
  };
  const std::vector<WindowObservation> observations = visible_windows(source);
  ASSERT_EQ(observations.size(), 2u);
  EXPECT_EQ(observations[0].executable, "teams.exe");
  EXPECT_EQ(observations[0].process_id, 10);
  EXPECT_EQ(source.executable_queries, (std::map<std::int64_t, int>{{10, 1}, {20, 1}, {666, 1}}));
  // The cache belongs to one pass: the next one asks again.
  visible_windows(source);
  EXPECT_EQ(source.executable_queries[10], 2);
}

TEST(VisibleWindowsTest, ExecutableNamesAreNormalised) {
  FakeWindowSource source;
  source.executables = {{5, "C:/Program Files/Zoom/Zoom.EXE"}};
  source.windows = {{.title = "Zoom Meeting", .pid = 5}};
  const std::vector<WindowObservation> observations = visible_windows(source);
  ASSERT_EQ(observations.size(), 1u);
  EXPECT_EQ(observations[0].executable, "zoom.exe");
}

TEST(WindowsMeetingScannerTest, AFailingWindowIsSkippedAndTheOthersCount) {
  for (const Fault fault : {Fault::VISIBILITY, Fault::TITLE, Fault::PROCESS_ID}) {
    SCOPED_TRACE(static_cast<int>(fault));
    auto source = std::make_unique<FakeWindowSource>();
    source->executables = {{1, "zoom.exe"}, {2, "webex.exe"}};
    source->windows = {
        {.title = "Zoom Meeting", .pid = 1, .fault = fault},
        {.title = "Webex Meeting", .pid = 2},
    };
    WindowsMeetingScanner scanner(std::move(source));
    EXPECT_EQ(keys(scanner.scan()), std::vector<std::string>{"webex:2"});
  }
}

TEST(WindowsMeetingScannerTest, APassNeverRaises) {
  {
    auto source = std::make_unique<FakeWindowSource>();
    source->enumeration_fails = true;
    FakeWindowSource& fake = *source;
    WindowsMeetingScanner scanner(std::move(source));
    EXPECT_TRUE(scanner.scan().empty());
    EXPECT_EQ(fake.passes_ended, 1);
  }
  {
    auto source = std::make_unique<FakeWindowSource>();
    source->everything_throws = true;
    source->windows = {{.title = "Zoom Meeting", .pid = 1}};
    WindowsMeetingScanner scanner(std::move(source));
    EXPECT_TRUE(scanner.scan().empty());
  }
  WindowsMeetingScanner without_source(nullptr);
  EXPECT_TRUE(without_source.scan().empty());
}

TEST(WindowsMeetingScannerTest, TwoWindowsOfOneProcessGiveOneCandidate) {
  auto source = std::make_unique<FakeWindowSource>();
  source->executables = {{4242, "ms-teams.exe"}};
  source->windows = {{.title = "Weekly sync | Microsoft Teams call", .pid = 4242},
                     {.title = "Meeting chat | Microsoft Teams", .pid = 4242}};
  WindowsMeetingScanner scanner(std::move(source));
  EXPECT_EQ(keys(scanner.scan()), std::vector<std::string>{"teams:4242"});
}

TEST(WindowsMeetingScannerTest, TitlesNeverLeaveAPass) {
  PrivacyProbe probe;
  auto source = std::make_unique<FakeWindowSource>();
  source->executables = {{4242, "ms-teams.exe"}, {7, "chrome.exe"}};
  const std::string canary(kTitleCanary);
  source->windows = {{.title = "Weekly " + canary + " | Microsoft Teams call", .pid = 4242},
                     {.title = canary + " meet - abc-defg-hij", .pid = 7},
                     {.title = canary + " zoom", .pid = 7, .fault = Fault::PROCESS_ID}};
  WindowsMeetingScanner scanner(std::move(source));
  const std::vector<MeetingCandidate> candidates = scanner.scan();
  EXPECT_EQ(keys(candidates), (std::vector<std::string>{"teams:4242", "google_meet:7"}));
  probe.expect_nowhere(kTitleCanary, candidates);
}

}  // namespace
}  // namespace elvarin::pipeline

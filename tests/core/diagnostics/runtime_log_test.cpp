// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/diagnostics/runtime_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace elvarin::core::diagnostics {
namespace {

using namespace std::chrono;

// Drives RuntimeLog in a temporary folder with fake clocks and compares the JSON lines found on
// disk. The fixture opens logs with a fixed time, version and folder, so that the start of a line
// is known in advance as kEnvelope. Tests emit records and read the files back to check what is
// admitted, how it is written, when files rotate and which permissions they get. FillingDisk takes
// the place of the write call to cause partial and failed writes. A folder or file that cannot be
// used shows as a null log.
std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The mask strips the file type from st_mode and leaves the permission bits. A failed stat gives
// 0, which equals neither 0700 nor 0600, so a missing file fails the comparison too.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

class RuntimeLogTest : public ::testing::Test {
 protected:
  // The 89 microseconds check zero padding: they have to be written as .000089.
  RuntimeLogTest() {
    wall_.set(system_clock::time_point{sys_days{year{2026} / 3 / 4}} + hours{5} + minutes{6} + seconds{7} +
              microseconds{89});
  }

  std::unique_ptr<RuntimeLog> open_log(std::uintmax_t rotate_at = kRotateAtBytes,
                                       decltype(RuntimeLogOptions::write_call) write_call = nullptr) {
    RuntimeLogOptions options;
    options.write_call = std::move(write_call);
    options.folder = folder();
    options.app_version = "2.0.0";
    // The clocks are handed over by address. As fixture members they outlive a log held in a test
    // body.
    options.monotonic = &monotonic_;
    options.wall = &wall_;
    options.rotate_at_bytes = rotate_at;
    return RuntimeLog::open(std::move(options));
  }

  // Neither level exists in a fresh temporary folder, so opening the log has to create the parent
  // as well.
  std::filesystem::path folder() const { return temp_.path() / "state" / "elvarin"; }
  std::filesystem::path file() const { return folder() / "desktop-runtime.jsonl"; }

  test_support::TempDir temp_;
  // The extra 999 microseconds must be cut off, not rounded: monotonic_ms stays 12345 and does not
  // become 12346.
  test_support::FakeMonotonicClock monotonic_{steady_clock::time_point{milliseconds{12345} + microseconds{999}}};
  test_support::FakeWallClock wall_;
};

// Holds only while the clocks and the version keep the fixture's values. It ends in a comma
// because the event follows directly.
constexpr const char* kEnvelope =
    R"({"schema":1,"ts":"2026-03-04T05:06:07.000089+00:00","monotonic_ms":12345,"app_version":"2.0.0",)";

struct WriteCase {
  const char* name;
  std::string_view event;
  std::vector<LogField> fields;
  const char* expected;  // the line after the envelope; null: dropped
};

TEST_F(RuntimeLogTest, AdmitsOnlyAllowListedRecordsInTheirExactForm) {
  // JSON has no form for NaN or infinity, so a record holding one has to be dropped.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Fields are written in the event's own order, not the caller's: failed, already_transferred,
  // cancelled comes out as already_transferred, cancelled, failed. One unsuitable, missing or
  // repeated field drops the whole record, not just that field.
  const WriteCase cases[] = {
      {"no fields", "pairing.deny_reset_requested", {}, R"("event":"pairing.deny_reset_requested"})"},
      {"misspelt event", "pairing.deny_reset_request", {}, nullptr},
      {"fields in table order, null kept",
       "journal.read_failed",
       {{"record_offset", 4096}, {"errno", nullptr}, {"cleanup_winerror", nullptr}, {"stage", "aead"}},
       R"("event":"journal.read_failed","stage":"aead","errno":null,"cleanup_winerror":null,"record_offset":4096})"},
      {"deny_all in order",
       "pairing.deny_all",
       {{"failed", 3}, {"already_transferred", 1}, {"cancelled", 0}},
       R"("event":"pairing.deny_all","already_transferred":1,"cancelled":0,"failed":3})"},
      {"deny_all count missing", "pairing.deny_all", {{"failed", 3}, {"already_transferred", 1}}, nullptr},
      {"deny_all count as truth value",
       "pairing.deny_all",
       {{"failed", 3}, {"already_transferred", 1}, {"cancelled", true}},
       nullptr},
      {"deny_all count as float",
       "pairing.deny_all",
       {{"failed", 3}, {"already_transferred", 1}, {"cancelled", 1.0}},
       nullptr},
      {"export refused with both",
       "export.protected.refused",
       {{"reason", "authority_lost"}, {"stage", "publish"}},
       R"("event":"export.protected.refused","stage":"publish","reason":"authority_lost"})"},
      {"export refused with stage only", "export.protected.refused", {{"stage", "publish"}}, nullptr},
      {"export refused with a number", "export.protected.refused", {{"stage", "publish"}, {"reason", 1}}, nullptr},
      {"sync reason free text", "sync.failed", {{"stage", "feed"}, {"reason", "connection dropped"}}, nullptr},
      {"sync reason other",
       "sync.failed",
       {{"stage", "feed"}, {"reason", "other"}, {"http_status", 502}},
       R"("event":"sync.failed","stage":"feed","http_status":502,"reason":"other"})"},
      {"sync error class of the wide vocabulary",
       "sync.failed",
       {{"error_class", "ElvarinAPIError"}},
       R"("event":"sync.failed","error_class":"ElvarinAPIError"})"},
      {"narrow vocabulary refuses a wide token",
       "sync.folder_open_failed",
       {{"error_class", "ElvarinAPIError"}},
       nullptr},
      {"folder open error class",
       "sync.folder_open_failed",
       {{"error_class", "OSError"}},
       R"("event":"sync.folder_open_failed","error_class":"OSError"})"},
      {"event vocabulary, not the generic one", "upload.lifecycle", {{"stage", "handshake"}}, nullptr},
      {"field of another event", "live.state", {{"state", "live"}, {"bytes", 3}}, nullptr},
      {"text for a numeric field", "live.retry", {{"delay_ms", "500"}}, nullptr},
      {"NaN", "live.retry", {{"delay_ms", nan}}, nullptr},
      {"infinity", "live.state", {{"recording_seconds", -inf}}, nullptr},
      {"half", "live.state", {{"recording_seconds", 0.5}}, R"("event":"live.state","recording_seconds":0.5})"},
      {"proof as text", "recovery.decision", {{"proof", "yes"}}, nullptr},
      {"proof as truth value",
       "recovery.decision",
       {{"action", "retain"}, {"proof", false}, {"reason", "user_kept"}},
       R"("event":"recovery.decision","action":"retain","proof":false,"reason":"user_kept"})"},
      {"field given twice", "live.retry", {{"attempt", 1}, {"attempt", 2}}, nullptr},
      {"number in a vocabulary field",
       "live.failed",
       {{"stage", 3}, {"terminal", true}},
       R"("event":"live.failed","stage":3,"terminal":true})"},
      {"large unsigned",
       "upload.lifecycle",
       {{"bytes", std::numeric_limits<std::uint64_t>::max()}},
       R"("event":"upload.lifecycle","bytes":18446744073709551615})"},
      {"negative integer",
       "fd.lifecycle",
       {{"fd", -1}, {"thread_role", "capture"}},
       R"("event":"fd.lifecycle","fd":-1,"thread_role":"capture"})"},
  };
  auto log = open_log();
  ASSERT_NE(log, nullptr);
  // The rows share one log, so the list grows and the whole file is compared after each emit. A
  // dropped record must add nothing at all.
  std::vector<std::string> expected;
  for (const WriteCase& c : cases) {
    log->emit(c.event, c.fields);
    if (c.expected != nullptr) expected.push_back(std::string(kEnvelope) + c.expected);
    auto lines = read_lines(file());
    // Stops at the first mismatch, since a wrong line stays in the file and would make the
    // following rows fail as well.
    ASSERT_EQ(lines, expected) << c.name;
  }
}

TEST_F(RuntimeLogTest, TimestampLeavesOutZeroMicroseconds) {
  // 999 nanoseconds are less than one microsecond, so the fraction is cut to zero and left out.
  // Rounding up instead would not be noticed by a coarser check, but here the text must stay at
  // 23:59:59 exactly.
  wall_.set(system_clock::time_point{sys_days{year{2025} / 12 / 31}} + hours{23} + minutes{59} + seconds{59} +
            nanoseconds{999});
  auto log = open_log();
  ASSERT_NE(log, nullptr);
  log->emit("pairing.session_fresh_failed", {});
  auto lines = read_lines(file());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("ts":"2025-12-31T23:59:59+00:00")"), std::string::npos) << lines[0];
}

TEST_F(RuntimeLogTest, FolderAndNewFilesArePrivate) {
  // A line of these records takes 129 bytes with its line end, so two do not fit below 200 and
  // each emit after the first starts a new file. That puts the mode of rotated and recreated files
  // to the test.
  auto log = open_log(200);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(mode_of(folder()), 0700u);
  // Nothing has been emitted yet, so opening the log must already have created the file.
  EXPECT_EQ(mode_of(file()), 0600u);
  for (int i = 0; i < 10; ++i) log->emit("live.retry", {{"attempt", i}});
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(file().string() + ".1"), 0600u);
}

TEST_F(RuntimeLogTest, AppendsToAnExistingFile) {
  std::filesystem::create_directories(folder());
  { std::ofstream(file()) << "{\"earlier\":1}\n"; }
  // The file already holds a complete line, which opening must neither truncate nor overwrite.
  auto log = open_log();
  ASSERT_NE(log, nullptr);
  log->emit("pairing.session_fresh_failed", {});
  auto lines = read_lines(file());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"earlier\":1}");
}

TEST_F(RuntimeLogTest, RotatesBeforeTheLineThatReachesTheLimit) {
  // The line end is included because it counts towards the file size: 129 bytes a line, which
  // makes the limit below 387.
  const std::string line = std::string(kEnvelope) + R"("event":"live.retry","attempt":1})" + "\n";
  // Two lines fit below the limit; the third would reach it exactly.
  auto log = open_log(3 * line.size());
  ASSERT_NE(log, nullptr);
  auto emit = [&] { log->emit("live.retry", {{"attempt", 1}}); };
  emit();
  emit();
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".1"));
  // The file holds 258 bytes and this line would bring it to 387, the limit itself. It is
  // therefore moved to ".1" first, and the third line begins a new file.
  emit();
  EXPECT_EQ(read_lines(file()).size(), 1u);
  EXPECT_EQ(read_lines(file().string() + ".1").size(), 2u);
  for (int i = 0; i < 4; ++i) emit();  // two more rotations
  EXPECT_TRUE(std::filesystem::exists(file().string() + ".2"));
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".3"));
  // Counting the whole folder also catches a leftover under some other name, not just a ".3".
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(
      read_lines(file()).size() + read_lines(file().string() + ".1").size() + read_lines(file().string() + ".2").size(),
      5u);  // the two oldest lines went with the first ".2"
}

// A disk that takes `budget` more bytes, at most `chunk` per call, and then
// fails every write with `error`.
struct FillingDisk {
  // With both limits at the largest value, a default disk passes each write through in full.
  std::size_t budget = std::numeric_limits<std::size_t>::max();
  std::size_t chunk = std::numeric_limits<std::size_t>::max();
  int error = ENOSPC;
  int interruptions = 0;  // EINTR answers before each call that writes

  // An interruption is answered first and uses up no budget, then a full disk, then a real but
  // capped write. With a budget of 7 and a chunk of 3, the calls write 3, 3 and 1 bytes, and the
  // next one fails.
  ssize_t write(int fd, const char* data, std::size_t size) {
    if (interruptions > 0) {
      --interruptions;
      errno = EINTR;
      return -1;
    }
    if (budget == 0) {
      errno = error;
      return -1;
    }
    const std::size_t n = std::min({size, budget, chunk});
    const ssize_t done = ::write(fd, data, n);
    // A failed write returns -1, which would turn into a huge number if it were cast and
    // subtracted.
    if (done > 0) budget -= static_cast<std::size_t>(done);
    return done;
  }
};

TEST_F(RuntimeLogTest, AShortWriteLeavesOnlyWholeLines) {
  struct Case {
    const char* name;
    FillingDisk disk;
    bool written;
  };
  // Has no line end, so a budget of second.size() runs out just before the newline. A line that
  // lacks only its end must not remain either.
  const std::string second = std::string(kEnvelope) + R"("event":"live.retry","attempt":2})";
  const Case cases[] = {
      {"full after part of the line", {.budget = 10}, false},
      {"full after all but the line end", {.budget = second.size()}, false},
      {"input/output error after part", {.budget = 7, .chunk = 3, .error = EIO}, false},
      {"full before anything", {.budget = 0}, false},
      {"slow but whole", {.chunk = 5, .interruptions = 2}, true},
  };
  for (const Case& c : cases) {
    // Each row starts without a folder; the previous row's log was destroyed when its iteration
    // ended.
    std::filesystem::remove_all(folder());
    // Declared before the log because the write call refers to it. Assigning a new state later
    // changes what the open log meets without reopening it.
    FillingDisk disk;
    auto log = open_log(kRotateAtBytes,
                        [&disk](int fd, const char* data, std::size_t size) { return disk.write(fd, data, size); });
    ASSERT_NE(log, nullptr);
    log->emit("live.retry", {{"attempt", 1}});
    disk = c.disk;
    log->emit("live.retry", {{"attempt", 2}});
    // The disk recovers before the third record. Had part of the second stayed behind, the third
    // would be glued to it and match no expected line.
    disk = FillingDisk{};
    log->emit("live.retry", {{"attempt", 3}});

    std::vector<std::string> expected = {std::string(kEnvelope) + R"("event":"live.retry","attempt":1})"};
    if (c.written) expected.push_back(second);
    expected.push_back(std::string(kEnvelope) + R"("event":"live.retry","attempt":3})");
    EXPECT_EQ(read_lines(file()), expected) << c.name;
    // getline returns the last line alike with or without a line end, so the final newline can
    // only be checked on the raw bytes.
    std::ifstream in(file(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(bytes.back(), '\n') << c.name;
  }
}

TEST_F(RuntimeLogTest, FolderThatCannotBeCreatedFailsOpen) {
  { std::ofstream(temp_.path() / "state") << "a file where the folder should be"; }
  // The parent's name is taken by a regular file, so the folder cannot be made. The caller gets
  // null; an exception would fail the test.
  EXPECT_EQ(open_log(), nullptr);
}

TEST_F(RuntimeLogTest, LinkInPlaceOfTheFileFailsOpen) {
  std::filesystem::create_directories(folder());
  // The link points to nothing. Following it while creating the log would make "elsewhere" appear,
  // so its absence below shows that the link was not followed.
  std::filesystem::create_symlink(temp_.path() / "elsewhere", file());
  EXPECT_EQ(open_log(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "elsewhere"));
}

}  // namespace
}  // namespace elvarin::core::diagnostics

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/note_sample_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "ask/note_sample_fixtures.h"
#include "support/temp_dir.h"

namespace elvarin::ask {
namespace {

// Records each event as one line; can set the cancellation at a given
// progress index or throw from progress.
class RecordingEvents final : public NoteSampleEvents {
 public:
  // The line is logged before the flag is set or the exception thrown, so the log still shows the
  // file at which the run was cancelled or failed.
  void progress(std::size_t index, std::size_t total, const std::string& file_name) override {
    log.push_back("progress " + std::to_string(index) + "/" + std::to_string(total) + " " + file_name);
    if (cancel != nullptr && index == cancel_at) cancel->store(true);
    if (index == throw_at) throw std::runtime_error("sink failure");
  }
  void file_failed(const std::string& file_name, const std::string& detail) override {
    log.push_back("failed " + file_name + ": " + detail);
  }
  void finished(const AssembledSamples& result) override {
    log.push_back("finished");
    // Keeps a copy, so a test can look at the samples after the run has returned.
    samples = result;
  }
  void cancelled() override { log.push_back("cancelled"); }
  void failed(const std::string& message) override { log.push_back("run failed: " + message); }

  std::vector<std::string> log;
  AssembledSamples samples;
  // When set, this must point to the same flag that is passed to run_note_samples, or the run
  // would not see the change. Null leaves the flag alone.
  std::atomic<bool>* cancel = nullptr;
  std::size_t cancel_at = 0;
  // The tests expect progress to count from 1, so the default 0 matches no file and nothing is
  // thrown.
  std::size_t throw_at = 0;
};

class NoteSampleRunTest : public ::testing::Test {
 protected:
  // The paths come back in the order given, and that order decides the index each file has in the
  // expected progress lines.
  std::vector<std::filesystem::path> files(const std::vector<std::pair<std::string, std::string>>& named) {
    std::vector<std::filesystem::path> paths;
    for (const auto& [name, text] : named) {
      paths.push_back(dir_.path() / name);
      test_support::write_bytes(paths.back(), text);
    }
    return paths;
  }

  test_support::TempDir dir_;
  // GoogleTest builds a new fixture for each test, so a flag set in one test does not carry over
  // to the next.
  std::atomic<bool> cancel_{false};
};

// A refused file uses up a progress index but no sample number: b.md is file 3 of 3, yet its
// heading says Sample 2.
TEST_F(NoteSampleRunTest, ReportsRefusalsAndAssemblesTheRest) {
  const auto paths = files({{"a.txt", "first"}, {"old.doc", "x"}, {"b.md", "second"}});
  RecordingEvents events;
  run_note_samples(paths, cancel_, events);
  // Comparing the whole log checks the order of events and also that no others came, such as a
  // second ending.
  EXPECT_EQ(events.log, (std::vector<std::string>{
                            "progress 1/3 a.txt",
                            "progress 2/3 old.doc",
                            "failed old.doc: Legacy DOC files are not supported. Save it as DOCX or PDF and try again",
                            "progress 3/3 b.md",
                            "finished",
                        }));
  EXPECT_EQ(events.samples.text, "=== Sample 1: a.txt ===\nfirst\n=== Sample 2: b.md ===\nsecond");
  // A refused file must not set the caller's cancellation flag.
  EXPECT_FALSE(cancel_.load());
}

// The flag goes up during the progress call for file 3 of 5, so files 4 and 5 are not announced
// and the run ends with cancelled in place of finished.
TEST_F(NoteSampleRunTest, CancellingDuringAFileEndsTheRunAfterIt) {
  const auto paths = files({{"1.txt", "a"}, {"2.txt", "b"}, {"3.txt", "c"}, {"4.txt", "d"}, {"5.txt", "e"}});
  RecordingEvents events;
  events.cancel = &cancel_;
  events.cancel_at = 3;
  run_note_samples(paths, cancel_, events);
  EXPECT_EQ(events.log,
            (std::vector<std::string>{"progress 1/5 1.txt", "progress 2/5 2.txt", "progress 3/5 3.txt", "cancelled"}));
}

TEST_F(NoteSampleRunTest, CancelledBeforehandReadsNothing) {
  const auto paths = files({{"1.txt", "a"}});
  cancel_.store(true);
  RecordingEvents events;
  run_note_samples(paths, cancel_, events);
  // Not even "progress 1/1 1.txt" may appear, so the flag has to be checked before the first file
  // is announced.
  EXPECT_EQ(events.log, std::vector<std::string>{"cancelled"});
}

// The exception thrown at file 2 must not leave run_note_samples, and its text, "sink failure",
// must not reach the reported message.
TEST_F(NoteSampleRunTest, AnUnexpectedFailureEndsWithTheFixedMessageOnly) {
  const auto paths = files({{"1.txt", "a"}, {"2.txt", "b"}});
  RecordingEvents events;
  events.throw_at = 2;
  run_note_samples(paths, cancel_, events);
  EXPECT_EQ(events.log, (std::vector<std::string>{"progress 1/2 1.txt", "progress 2/2 2.txt",
                                                  "run failed: The selected documents could not be prepared."}));
}

TEST_F(NoteSampleRunTest, NoFilesFinishesWithEmptySamples) {
  RecordingEvents events;
  run_note_samples({}, cancel_, events, {.limit = 100});
  // An empty list counts as a normal finish, not as a failure or a cancellation.
  EXPECT_EQ(events.log, std::vector<std::string>{"finished"});
  EXPECT_EQ(events.samples.text, "");
}

}  // namespace
}  // namespace elvarin::ask

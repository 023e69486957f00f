// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/routes/content_client.h"
#include "api/session/token_store.h"
#include "audio/journal/journal_file_system.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "core/diagnostics/runtime_logging.h"
#include "core/uuid7.h"
#include "net/curl_transport.h"
#include "security/in_memory_vault.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_clock.h"
#include "support/pass_through_journal_file_system.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace elvarin::transcription {

// The message of the error `call` raises as E; a test failure otherwise.
template <class E>
std::string raised_text(const std::function<void()>& call) {
  const auto error = test_support::raised<E>(call);
  // The placeholder makes a caller's comparison with the expected message fail visibly instead of
  // dereferencing an empty result.
  return error ? error->message() : std::string("<nothing of that type>");
}

// The real journal calls, with the next reads failing on demand.
class ReadFaultFileSystem final : public test_support::PassThroughJournalFileSystem {
 public:
  // Counts down by one per failed read: set to 2, the next two reads fail and the third reaches
  // the real file.
  std::atomic<int> failing_reads{0};
  std::atomic<int> read_errno{EBADF};

  ssize_t pread(int fd, void* data, std::size_t size, off_t offset) override {
    if (failing_reads > 0) {
      --failing_reads;
      // Follows the pread convention of returning -1 with the cause in errno; `data` is left
      // untouched.
      errno = read_errno;
      return -1;
    }
    return real().pread(fd, data, size, offset);
  }
  // Plenty of room, whatever the test machine's disk holds.
  std::optional<std::uint64_t> free_bytes(int) override { return std::uint64_t{1} << 40; }
};

// A running fake backend with a signed-in plaintext client, a virtual
// poll clock, the runtime log in a private folder, and a journal manager
// over real files for recordings of real synthetic audio.
class TranscriptionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.start();
    // Logging state is process-wide, so what an earlier test configured is cleared before this
    // test's folder is set.
    core::diagnostics::reset_runtime_logging_for_tests();
    core::diagnostics::RuntimeLogOptions log;
    log.folder = temp.path() / "logs";
    log.app_version = "1.0.0";
    // A fatal failure here ends SetUp and skips the test body, but TearDown still runs, with
    // `manager` still null.
    ASSERT_TRUE(core::diagnostics::configure_runtime_logging(log));
    std::filesystem::create_directories(temp.path() / "data");
    audio::JournalManagerPorts ports;
    // The manager's file calls go through `fs`, so a test can make journal reads fail by setting
    // failing_reads.
    ports.fs = &fs;
    manager = std::make_shared<audio::RecordingJournalManager>(temp.path() / "data", vault,
                                                               audio::JournalManagerOptions{}, ports);
  }
  void TearDown() override {
    // Runs while the log folder still exists, because `temp` is removed only when the fixture is
    // destroyed.
    core::diagnostics::reset_runtime_logging_for_tests();
    backend.stop();
  }

  // Signs in with the backend's seeded account. The sleep callback captures the fixture, so the
  // client must not outlive it.
  api::ElvarinClient client() {
    const auto tokens = backend.accounts().seeded().tokens;
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    options.timeout = api::Seconds(10.0);
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    // Retry waits go to their own sleeper, which keeps them out of poll_waits().
    options.sleep = [this](api::Seconds s) {
      retry_sleeper.sleep_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(s));
    };
    // Affirms plaintext for the seeded account and echoes the boundary it was asked about, so the
    // answer matches whichever boundary the client passes.
    options.authority = [](std::uint64_t boundary) {
      return sealing::AuthoritySnapshot{std::string(test_support::fake_backend::AccountStore::kSeededId),
                                        sealing::FieldAuthority::PLAINTEXT_AFFIRMED, boundary};
    };
    return api::ElvarinClient(std::move(options));
  }

  std::string new_meeting(api::ElvarinClient& api) {
    // The id is chosen here and not by the backend, so it can be returned for later calls such as
    // uploaded().
    const std::string id = core::uuid7();
    api::content_routes(api).create_meeting({id, "2025-01-02T03:04:05+00:00", "win-dual", std::nullopt, true, true});
    return id;
  }

  // A sealed journal holding the given audio on its two channels.
  std::shared_ptr<audio::RecordingJournalSession> journal(const std::vector<float>& mic,
                                                          const std::vector<float>& loopback) {
    const std::string id = core::uuid7();
    auto session = manager->create_session(audio::NewRecording{id, "meet-" + id, "acct", "https://svc",
                                                               "2026-03-05T14:07:00Z", "windows-wasapi", true, 7200.0});
    // An empty vector means no append at all, which leaves that channel without audio. Both
    // appends come before seal(), which finishes the recording.
    if (!mic.empty()) session->mic()->append(mic);
    if (!loopback.empty()) session->loopback()->append(loopback);
    session->seal();
    return session;
  }

  std::optional<std::string> uploaded(const std::string& meeting_id) {
    // Looks under the seeded account, the one client() signs in as.
    return backend.state().content().uploaded_audio(test_support::fake_backend::AccountStore::kSeededId, meeting_id);
  }

  // Every log record so far, without the envelope members.
  std::vector<nlohmann::ordered_json> records(std::string_view event = {}) const {
    std::vector<nlohmann::ordered_json> out;
    std::ifstream in(temp.path() / "logs" / "desktop-runtime.jsonl");
    // A log file that does not exist yet yields no lines, so the result is empty; a line that is
    // not valid JSON throws and fails the test.
    for (std::string line; std::getline(in, line);) {
      auto record = nlohmann::ordered_json::parse(line);
      // An empty `event` keeps every record.
      if (!event.empty() && record["event"] != event) continue;
      // The time members differ from run to run; without them a test can compare a whole dumped
      // record. Erasing an absent key does nothing.
      for (const char* key : {"schema", "ts", "monotonic_ms", "app_version"}) record.erase(key);
      out.push_back(std::move(record));
    }
    return out;
  }
  std::string log_text() const {
    // Gives the raw file, envelope members included, or an empty string if it cannot be opened.
    std::ifstream in(temp.path() / "logs" / "desktop-runtime.jsonl");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::vector<double> poll_waits() const {
    std::vector<double> out;
    // Converts to fractional seconds, so a wait of 1500 ms is listed as 1.5.
    for (const auto& d : poll_sleeper.sleeps()) out.push_back(std::chrono::duration<double>(d).count());
    return out;
  }

  // Members are destroyed in reverse order, so `manager` lets go before `vault` and `fs`, and the
  // folder goes last.
  test_support::TempDir temp;
  test_support::fake_backend::FakeBackend backend;
  test_support::FakeMonotonicClock clock;
  // Takes the address of `clock`, which therefore has to be declared first; retry_sleeper gets no
  // clock.
  test_support::FakeSleeper poll_sleeper{&clock};
  test_support::FakeSleeper retry_sleeper;
  ReadFaultFileSystem fs;
  security::InMemoryVault vault;
  std::shared_ptr<audio::RecordingJournalManager> manager;
};

}  // namespace elvarin::transcription

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The journal manager against reading the same files raw, both in each
// iteration of one run ("time_ratio", ours over raw): listing 100 journals
// (every manifest opened safely, authenticated and validated, the audio key
// looked up) against reading the 100 manifest files, and recovering a
// 2-hour two-channel journal (every record of both channels authenticated)
// against reading both channel files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "common/paired_ratio.h"
#include "common/scratch_dir.h"
#include "security/in_memory_vault.h"

namespace {

using namespace elvarin::audio;
namespace fs = std::filesystem;
using elvarin::bench::measure_paired_ratio;
using elvarin::bench::ScratchDir;

constexpr const char* kAccount = "acct";
constexpr const char* kService = "https://svc";

NewRecording recording(const std::string& id, double max_seconds = 7200) {
  return NewRecording{id, "meet-" + id, kAccount, kService, "2026-01-01T00:00:00Z", "mic-only", true, max_seconds};
}

std::shared_ptr<RecordingJournalManager> make_manager(const ScratchDir& dir, elvarin::security::KeyVault& vault,
                                                      Seconds max_queued = DEFAULT_MAX_QUEUED_SECONDS) {
  JournalManagerOptions options;
  options.minimum_free_bytes = 0;
  options.max_queued_seconds = max_queued;
  return std::make_shared<RecordingJournalManager>(dir.path(), vault, options);
}

// Reads a whole file in 1 MiB blocks; the bytes read.
std::size_t read_raw(const fs::path& path, std::vector<char>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::size_t total = 0;
  for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(got);
  ::close(fd);
  return total;
}

void BM_ListHundredJournals(benchmark::State& state) {
  ScratchDir dir;
  elvarin::security::InMemoryVault vault;
  auto manager = make_manager(dir, vault);
  for (int i = 0; i < 100; ++i) {
    auto journal = manager->create_session(recording("rec-" + std::to_string(i)));
    journal->mic()->append(Samples(1600, 0.25f));
    journal->seal();
  }
  std::vector<fs::path> manifests;
  for (int i = 0; i < 100; ++i) manifests.push_back(manager->root() / ("rec-" + std::to_string(i)) / "manifest.elmeta");
  std::vector<char> buffer(1 << 20);
  measure_paired_ratio(
      state,
      [&] {
        const auto entries = manager->entries_for_account(kAccount, kService);
        if (entries.size() != 100) state.SkipWithError("listing lost journals");
        benchmark::DoNotOptimize(entries.data());
      },
      [&] {
        for (const fs::path& path : manifests) benchmark::DoNotOptimize(read_raw(path, buffer));
      });
}
BENCHMARK(BM_ListHundredJournals)->Unit(benchmark::kMillisecond);

// Two hours a channel, written once through the journal with a backlog the
// writer drains in whole 64000-sample records.
struct TwoHourJournal {
  TwoHourJournal() : manager(make_manager(dir, vault, Seconds{120.0})) {
    auto journal = manager->create_session(recording("long"));
    Samples block(64000);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i % 2000) / 2000.0f - 0.5f;
    constexpr std::int64_t kTotal = 7200LL * 16000;
    for (std::int64_t at = 0; at < kTotal; at += static_cast<std::int64_t>(block.size())) {
      for (const auto& channel : {journal->mic(), journal->loopback()}) {
        while (channel->remaining_queue_samples().value_or(0) < static_cast<std::int64_t>(block.size())) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        channel->append(block);
      }
    }
    journal->seal();
  }
  ScratchDir dir;
  elvarin::security::InMemoryVault vault;
  std::shared_ptr<RecordingJournalManager> manager;
};

void BM_RecoverTwoHourJournal(benchmark::State& state) {
  static TwoHourJournal* const fixture = new TwoHourJournal();  // built once, kept for the run
  const fs::path folder = fixture->manager->root() / "long";
  std::vector<char> buffer(1 << 20);
  std::int64_t bytes = 0;
  measure_paired_ratio(
      state,
      [&] {
        auto journal = fixture->manager->recover_session("long", kAccount, kService);
        if (journal->mic()->length() != 7200LL * 16000) state.SkipWithError("recovery lost audio");
      },
      [&] {
        bytes = static_cast<std::int64_t>(read_raw(folder / "mic.elaudio", buffer) +
                                          read_raw(folder / "loopback.elaudio", buffer));
      });
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_RecoverTwoHourJournal)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

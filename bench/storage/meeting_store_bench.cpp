// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Save and list of the encrypted meeting store against plain SQLite holding
// the same JSON payloads unencrypted in the same schema, measured in one run.
// Each encrypted benchmark reports its ratio to the plain one before it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "security/in_memory_vault.h"
#include "storage/cache_schema.h"
#include "storage/encrypted_meeting_store.h"
#include "storage/payload_codec.h"
#include "storage/sqlite.h"

namespace {

namespace fs = std::filesystem;
using namespace elvarin;
namespace sqlite = storage::sqlite;

// ELVARIN_BENCH_MEETINGS scales the run down; the full size is 1,000.
std::size_t meeting_count() {
  const char* value = std::getenv("ELVARIN_BENCH_MEETINGS");
  return value != nullptr ? static_cast<std::size_t>(std::stoul(value)) : 1000;
}
constexpr int kWordsPerMeeting = 10000;
constexpr int kWordsPerSegment = 20;

using elvarin::bench::ScratchDir;

const std::vector<core::Meeting>& meetings() {
  static const std::vector<core::Meeting> all = [] {
    static constexpr const char* kWords[] = {"budget",  "roadmap", "customer", "release", "review", "timeline",
                                             "design",  "the",     "we",       "should",  "ship",   "next",
                                             "quarter", "metrics", "hiring",   "launch"};
    std::mt19937 random(7);
    std::vector<core::Meeting> out;
    for (std::size_t m = 0; m < meeting_count(); ++m) {
      core::Meeting meeting;
      meeting.id = "018f0000-0000-7000-8000-" + std::to_string(100000000000 + m);
      meeting.title = "Weekly sync " + std::to_string(m);
      meeting.started_at = "2026-01-01T00:00:" + std::to_string(10 + m % 50) + "Z";
      meeting.ended_at = "2026-01-01T01:00:00Z";
      meeting.source = "microphone";
      meeting.notes_mode = "cloud";
      meeting.transcript.language = "en";
      meeting.transcript.duration = 3600.0;
      for (int s = 0; s < kWordsPerMeeting / kWordsPerSegment; ++s) {
        std::string text;
        for (int w = 0; w < kWordsPerSegment; ++w) {
          if (w != 0) text += ' ';
          text += kWords[random() % std::size(kWords)];
        }
        meeting.transcript.segments.emplace_back(s % 2 == 0 ? "You" : "Remote", s * 7.0, s * 7.0 + 6.5, text);
      }
      out.push_back(std::move(meeting));
    }
    return out;
  }();
  return all;
}

// The baseline: the same schema, the same JSON payloads and the same
// per-operation connections and transactions, without encryption.
class PlainStore {
 public:
  explicit PlainStore(fs::path dir) : db_(dir / "plain.db") {
    sqlite::Connection connection(db_, sqlite::OpenMode::kReadWriteCreate);
    storage::cache_schema::init_db(connection);
  }
  void save(const core::Meeting& meeting) {
    const security::SecureBytes payload = storage::serialize_payload(storage::meeting_payload(meeting));
    sqlite::Connection connection(db_, sqlite::OpenMode::kReadWriteCreate);
    sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::kImmediate);
    connection
        .prepare(
            "INSERT INTO meetings (id, started_at, ended_at, source, notes_mode, nonce, payload, flagged, "
            "folder_id, trashed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(id) DO "
            "UPDATE SET started_at = excluded.started_at, ended_at = excluded.ended_at, source = "
            "excluded.source, notes_mode = excluded.notes_mode, nonce = excluded.nonce, payload = "
            "excluded.payload, flagged = excluded.flagged, folder_id = excluded.folder_id, trashed_at = "
            "excluded.trashed_at")
        .bind(1, meeting.id)
        .bind(2, meeting.started_at)
        .bind(3, meeting.ended_at)
        .bind(4, meeting.source)
        .bind(5, meeting.notes_mode)
        .bind(6, std::span<const std::byte>())
        .bind(7, payload.bytes())
        .bind(8, std::int64_t{meeting.flagged ? 1 : 0})
        .bind(9, meeting.folder_id)
        .bind(10, meeting.trashed_at)
        .run();
    transaction.commit();
  }
  std::vector<core::Meeting> list() {
    sqlite::Connection connection(db_, sqlite::OpenMode::kReadWriteCreate);
    sqlite::Transaction transaction(connection);
    sqlite::Statement query = connection.prepare(
        "SELECT id, started_at, ended_at, source, notes_mode, payload, flagged, folder_id, trashed_at FROM meetings "
        "ORDER BY started_at DESC, id DESC");
    std::vector<core::Meeting> out;
    while (query.step()) {
      const storage::MeetingColumns columns{std::string(query.text(0)), std::string(query.text(1)),
                                            std::string(query.text(2)), std::string(query.text(3)),
                                            std::string(query.text(4)), query.integer(6) != 0,
                                            query.optional_text(7),     query.optional_text(8)};
      const auto blob = query.blob(5);
      out.push_back(storage::meeting_from_payload(
          storage::parse_payload(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size())), columns));
    }
    transaction.commit();
    return out;
  }

 private:
  fs::path db_;
};

double g_plain_save = 0;
double g_plain_list = 0;

double seconds_per_iteration(benchmark::State& state, double total) {
  return total / static_cast<double>(state.iterations());
}

void BM_PlainSave(benchmark::State& state) {
  const auto& all = meetings();
  double total = 0;
  for (auto _ : state) {
    ScratchDir dir;
    PlainStore store(dir.path());
    const auto start = std::chrono::steady_clock::now();
    for (const core::Meeting& meeting : all) store.save(meeting);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  g_plain_save = seconds_per_iteration(state, total);
}

void BM_EncryptedSave(benchmark::State& state) {
  const auto& all = meetings();
  double total = 0;
  for (auto _ : state) {
    ScratchDir dir;
    security::InMemoryVault vault;
    storage::EncryptedMeetingStore store(vault, dir.path());
    const auto start = std::chrono::steady_clock::now();
    for (const core::Meeting& meeting : all) store.save(meeting);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += elapsed;
    state.SetIterationTime(elapsed);
  }
  state.counters["ratio_to_plain"] = seconds_per_iteration(state, total) / g_plain_save;
}

void BM_PlainList(benchmark::State& state) {
  ScratchDir dir;
  PlainStore store(dir.path());
  for (const core::Meeting& meeting : meetings()) store.save(meeting);
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(store.list());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += elapsed;
    state.SetIterationTime(elapsed);
  }
  g_plain_list = seconds_per_iteration(state, total);
}

// Cold: a new store object per iteration, so every row is decrypted.
void BM_EncryptedListCold(benchmark::State& state) {
  ScratchDir dir;
  security::InMemoryVault vault;
  {
    storage::EncryptedMeetingStore store(vault, dir.path());
    store.save_many(storage::meetings_from(meetings()));
  }
  double total = 0;
  for (auto _ : state) {
    storage::EncryptedMeetingStore store(vault, dir.path());
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(store.list());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += elapsed;
    state.SetIterationTime(elapsed);
  }
  state.counters["ratio_to_plain"] = seconds_per_iteration(state, total) / g_plain_list;
}

// Warm: the same store lists again, served from the decrypt cache.
void BM_EncryptedListWarm(benchmark::State& state) {
  ScratchDir dir;
  security::InMemoryVault vault;
  storage::EncryptedMeetingStore store(vault, dir.path());
  store.save_many(storage::meetings_from(meetings()));
  store.list();
  const std::uint64_t decrypted = store.decrypt_count();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(store.list());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += elapsed;
    state.SetIterationTime(elapsed);
  }
  state.counters["ratio_to_plain"] = seconds_per_iteration(state, total) / g_plain_list;
  state.counters["decrypts_per_list"] =
      static_cast<double>(store.decrypt_count() - decrypted) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_PlainSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EncryptedSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EncryptedListCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EncryptedListWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Save and list of the encrypted meeting store against plain SQLite holding
// the same JSON payloads unencrypted in the same schema, and list against
// its floor (reading the rows and opening every AES-GCM payload, nothing
// decoded). Each ratio comes from one loop that runs both sides once per
// round, the first alternating (saves are bound by fsync, so the second
// writer of a round meets the first one's flush), and is the median of the
// rounds' ratios.
//
// Goals: a cold list at most 3 times the floor (cold_over_floor), a warm
// list at most 2 times (warm_over_floor). A list this size opens its rows
// on up to four of the cores the process may use (row_threads); the floor
// runs on one, so run it pinned (taskset) to say on how many. A cold list
// also reports the page faults it took (faults_per_list): memory it did not
// reuse, which costs about as much as its decoding.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/paired_ratio.h"
#include "common/rounds.h"
#include "common/scratch_dir.h"
#include "security/aes_gcm.h"
#include "security/in_memory_vault.h"
#include "storage/cache_schema.h"
#include "storage/encoding.h"
#include "storage/encrypted_meeting_store.h"
#include "storage/meeting_payload_reader.h"
#include "storage/payload_codec.h"
#include "storage/row_workers.h"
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
      // Read as the encrypted store reads its decrypted payloads.
      out.push_back(storage::with_columns(
          storage::read_meeting_content(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size())),
          columns));
    }
    transaction.commit();
    return out;
  }

 private:
  fs::path db_;
};

using bench::measure_alternating_ratio;
using bench::seconds_of;

// The floor of a list: the same query in the same kind of transaction,
// every payload opened with the store's key, nothing parsed.
std::size_t open_every_row(const fs::path& db, const security::SecureBytes& key) {
  sqlite::Connection connection(db, sqlite::OpenMode::kReadOnly);
  sqlite::Transaction transaction(connection);
  sqlite::Statement query = connection.prepare(
      "SELECT id, started_at, ended_at, source, notes_mode, nonce, payload, flagged, folder_id, trashed_at "
      "FROM meetings ORDER BY started_at DESC, id DESC");
  std::size_t bytes = 0;
  while (query.step()) {
    const std::optional<security::SecureBytes> plain =
        security::aes_gcm_open(key.bytes(), query.blob(5), query.text(0), query.blob(6));
    if (!plain) throw std::runtime_error("row did not open");
    bytes += plain->size();
  }
  transaction.commit();
  return bytes;
}

security::SecureBytes store_key(security::InMemoryVault& vault) {
  const std::optional<security::SecureBytes> entry = vault.get_secret(storage::EncryptedMeetingStore::kDbKeySecretName);
  if (!entry) throw std::runtime_error("no store key");
  std::optional<security::SecureBytes> key = storage::base64_decode_strict(entry->text());
  if (!key) throw std::runtime_error("store key unreadable");
  return std::move(*key);
}

void report(benchmark::State& state, const bench::AlternatingRatio& ratio, const char* name) {
  state.counters[name] = ratio.ratio;
  state.counters["ours_ms"] = 1000.0 * ratio.ours_seconds;
  state.counters["baseline_ms"] = 1000.0 * ratio.baseline_seconds;
}

// Every round saves all meetings into a fresh folder both ways.
void BM_SaveEncryptedOverPlain(benchmark::State& state) {
  const auto& all = meetings();
  const auto ratio = measure_alternating_ratio(
      state,
      [&] {
        ScratchDir dir;
        security::InMemoryVault vault;
        storage::EncryptedMeetingStore store(vault, dir.path());
        return seconds_of([&] {
          for (const core::Meeting& meeting : all) store.save(meeting);
        });
      },
      [&] {
        ScratchDir dir;
        PlainStore store(dir.path());
        return seconds_of([&] {
          for (const core::Meeting& meeting : all) store.save(meeting);
        });
      });
  report(state, ratio, "encrypted_over_plain");
}

// The stores both lists read, written once.
struct ListFixture {
  ScratchDir dir;
  security::InMemoryVault vault;
  std::unique_ptr<PlainStore> plain;
  security::SecureBytes key;

  ListFixture() {
    {
      storage::EncryptedMeetingStore store(vault, dir.path());
      store.save_many(storage::meetings_from(meetings()));
    }
    key = store_key(vault);
    plain = std::make_unique<PlainStore>(dir.path());
    for (const core::Meeting& meeting : meetings()) plain->save(meeting);
  }
  fs::path db() {
    storage::EncryptedMeetingStore store(vault, dir.path());
    return store.db_path();
  }
};

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Cold: a new store object per round, so every row is decrypted. Adds the
// page faults the list took to `faults`.
double cold_list(ListFixture& fixture, long& faults) {
  storage::EncryptedMeetingStore store(fixture.vault, fixture.dir.path());
  const long before = minor_faults();
  const double seconds = seconds_of([&] { benchmark::DoNotOptimize(store.list()); });
  faults += minor_faults() - before;
  return seconds;
}

void BM_ListColdOverFloor(benchmark::State& state) {
  ListFixture fixture;
  const fs::path db = fixture.db();
  long faults = 0;
  const auto ratio = measure_alternating_ratio(
      state, [&] { return cold_list(fixture, faults); },
      [&] { return seconds_of([&] { benchmark::DoNotOptimize(open_every_row(db, fixture.key)); }); });
  report(state, ratio, "cold_over_floor");
  state.counters["row_threads"] = storage::most_row_threads();
  state.counters["faults_per_list"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
}

void BM_ListColdOverPlain(benchmark::State& state) {
  ListFixture fixture;
  long faults = 0;
  const auto ratio = measure_alternating_ratio(
      state, [&] { return cold_list(fixture, faults); },
      [&] { return seconds_of([&] { benchmark::DoNotOptimize(fixture.plain->list()); }); });
  report(state, ratio, "cold_over_plain");
  state.counters["row_threads"] = storage::most_row_threads();
}

// Warm: the same store lists again, served from the decrypt cache.
void BM_ListWarmOverFloor(benchmark::State& state) {
  ListFixture fixture;
  const fs::path db = fixture.db();
  storage::EncryptedMeetingStore store(fixture.vault, fixture.dir.path());
  store.list();
  const std::uint64_t decrypted = store.decrypt_count();
  const auto ratio = measure_alternating_ratio(
      state, [&] { return seconds_of([&] { benchmark::DoNotOptimize(store.list()); }); },
      [&] { return seconds_of([&] { benchmark::DoNotOptimize(open_every_row(db, fixture.key)); }); });
  report(state, ratio, "warm_over_floor");
  state.counters["decrypts_per_list"] =
      static_cast<double>(store.decrypt_count() - decrypted) / static_cast<double>(state.iterations());
}

// Rounds come in pairs, so each side goes first equally often.
BENCHMARK(BM_SaveEncryptedOverPlain)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(4));
BENCHMARK(BM_ListColdOverFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(6));
BENCHMARK(BM_ListColdOverPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(6));
BENCHMARK(BM_ListWarmOverFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(6));

}  // namespace

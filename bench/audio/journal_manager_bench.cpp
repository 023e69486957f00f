// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The journal manager against the work no implementation of it can skip
// (its floor), done on one thread with bare system calls and OpenSSL.
//
// Listing 100 journals (every manifest opened safely, authenticated and
// validated, the audio key looked up) is timed against its floor in the
// same run, the two alternating round by round ("time_ratio", the median
// of the rounds' ours over floor): listing the root, the link-refusing
// opens and identity tests of each journal's folder and manifest, the test
// for an erasure mark, reading the manifest, its authentication, strict
// parse and validation. The floor's own row times it against reading the
// 100 manifest files raw ("time_ratio" floor over raw), which says how far
// above plain reads the safety tests put any listing.
//
// Recovering a 2-hour two-channel journal (every record of both channels
// authenticated) is timed against reading both channel files raw in each
// iteration ("time_ratio", ours over raw); its floor row does the reading
// and authenticates every record on one thread ("time_ratio" floor over
// raw). The recovery authenticates on several threads, so it can come in
// under its floor.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/journal/erasure_intent.h"
#include "audio/journal/journal_format.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "common/paired_ratio.h"
#include "common/rounds.h"
#include "common/scratch_dir.h"
#include "core/json/json.h"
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

// A vault key as bytes.
elvarin::security::SecureBytes vault_key(elvarin::security::KeyVault& vault, std::string_view name) {
  return *decode_key_text(vault.get_secret(name)->text());
}

const unsigned char* uchars(const void* bytes) { return static_cast<const unsigned char*>(bytes); }

// One AES-256-GCM opening context under a fixed key; authenticates whole
// payloads, the plaintext passing through a scratch buffer in pieces.
class GcmVerifier {
 public:
  explicit GcmVerifier(std::span<const std::byte> key) : context_(EVP_CIPHER_CTX_new()) {
    EVP_DecryptInit_ex(context_, EVP_aes_256_gcm(), nullptr, uchars(key.data()), nullptr);
  }
  ~GcmVerifier() { EVP_CIPHER_CTX_free(context_); }
  GcmVerifier(const GcmVerifier&) = delete;
  GcmVerifier& operator=(const GcmVerifier&) = delete;

  // Whether ciphertext-then-tag authenticates; the plaintext, when `out` is
  // as long as the ciphertext, is left there.
  bool verify(const void* nonce, std::string_view associated_data, const void* sealed, std::size_t size,
              std::span<unsigned char> out) {
    int n = 0;
    EVP_DecryptInit_ex(context_, nullptr, nullptr, nullptr, uchars(nonce));
    EVP_DecryptUpdate(context_, nullptr, &n, uchars(associated_data.data()), static_cast<int>(associated_data.size()));
    const std::size_t body = size - kTagBytes;
    for (std::size_t at = 0; at < body; at += out.size()) {
      const std::size_t piece = std::min(out.size(), body - at);
      EVP_DecryptUpdate(context_, out.data(), &n, uchars(sealed) + at, static_cast<int>(piece));
    }
    unsigned char tag[kTagBytes];
    std::memcpy(tag, uchars(sealed) + body, kTagBytes);
    EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag);
    return EVP_DecryptFinal_ex(context_, out.data(), &n) == 1;
  }

 private:
  EVP_CIPHER_CTX* context_;
};

// The tests the journal's contract asks of every file it opens, with bare
// calls: the root and recording folder entries before and after the open,
// the file's entry before and after, the handle's attributes. The open
// file, or -1 when a test fails.
int open_checked(int data, int root, int folder, const char* id, const char* name, struct stat& handle) {
  struct stat info {};
  const auto folders_are_real = [&] {
    return ::fstatat(data, "recording-recovery", &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
           ::fstatat(root, id, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
  };
  const auto entry_is_plain = [&] {
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
  };
  if (!folders_are_real() || !entry_is_plain()) return -1;
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!folders_are_real() || !entry_is_plain() || ::fstat(fd, &handle) != 0 || handle.st_ino != info.st_ino) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// 100 sealed journals of one account, and the paths of their manifests.
struct HundredJournals {
  HundredJournals() : manager(make_manager(dir, vault)) {
    for (int i = 0; i < 100; ++i) {
      const std::string id = "rec-" + std::to_string(i);
      auto journal = manager->create_session(recording(id));
      journal->mic()->append(Samples(1600, 0.25f));
      journal->seal();
      manifests.push_back(manager->root() / id / "manifest.elmeta");
    }
  }
  ScratchDir dir;
  elvarin::security::InMemoryVault vault;
  std::shared_ptr<RecordingJournalManager> manager;
  std::vector<fs::path> manifests;
};

// The floor of the listing: the root listed; for each journal, its folder
// opened from the root (both held open for the whole listing) and its
// identity taken, its erasure mark looked for (a journal being erased is
// not listed), the manifest opened with the tests every journal file gets,
// read to its end, authenticated, parsed strictly and validated. The
// number of journals listed.
class ListingFloor {
 public:
  explicit ListingFloor(HundredJournals& journals)
      : journals_(journals), verifier_(vault_key(journals.vault, RECORDING_KEY_SECRET_NAME).bytes()) {}

  int list() {
    const int data = ::open(journals_.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int root = ::openat(data, "recording-recovery", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ids_.clear();
    DIR* listing = ::fdopendir(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_type == DT_DIR && entry->d_name[0] != '.') ids_.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    int listed = 0;
    for (const std::string& id : ids_) {
      const int folder = ::openat(root, id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat held {};
      struct stat handle {};
      // A folder marked for erasure is no journal to list.
      struct stat mark {};
      const bool marked =
          ::fstatat(folder, std::string(kErasureIntentFileName).c_str(), &mark, AT_SYMLINK_NOFOLLOW) == 0;
      const int fd = ::fstat(folder, &held) == 0 && !marked
                         ? open_checked(data, root, folder, id.c_str(), "manifest.elmeta", handle)
                         : -1;
      const auto size = static_cast<std::size_t>(handle.st_size);
      if (fd >= 0 && ::pread(fd, buffer_.data(), size + 1, 0) == static_cast<ssize_t>(size) &&
          ::pread(fd, buffer_.data() + size, 1, static_cast<off_t>(size)) == 0 &&
          size > kManifestPrefixBytes + kTagBytes) {
        const std::size_t text = size - kManifestPrefixBytes - kTagBytes;
        if (verifier_.verify(buffer_.data() + 8, manifest_associated_data(id), buffer_.data() + kManifestPrefixBytes,
                             size - kManifestPrefixBytes, {reinterpret_cast<unsigned char*>(plain_.data()), text})) {
          elvarin::core::json::Value manifest =
              elvarin::core::json::parse_strict(std::string_view(plain_.data(), text), kManifestMaxBytes);
          validate_manifest(manifest, id);
          ++listed;
        }
      }
      if (fd >= 0) ::close(fd);
      ::close(folder);
    }
    ::close(root);
    ::close(data);
    return listed;
  }

 private:
  HundredJournals& journals_;
  GcmVerifier verifier_;
  std::vector<std::string> ids_;
  std::vector<char> buffer_ = std::vector<char>(1 << 20);
  std::string plain_ = std::string(kManifestMaxBytes, '\0');
};

// Reported time: a round (one listing and one floor listing).
void BM_ListHundredJournals(benchmark::State& state) {
  HundredJournals journals;
  ListingFloor floor(journals);
  const auto ratio = elvarin::bench::measure_alternating_ratio(
      state,
      [&] {
        return elvarin::bench::seconds_of([&] {
          const auto entries = journals.manager->entries_for_account(kAccount, kService);
          if (entries.size() != 100) state.SkipWithError("listing lost journals");
          benchmark::DoNotOptimize(entries.data());
        });
      },
      [&] {
        return elvarin::bench::seconds_of([&] {
          if (floor.list() != 100) state.SkipWithError("the floor lost journals");
        });
      });
  state.counters["time_ratio"] = ratio.ratio;
}
BENCHMARK(BM_ListHundredJournals)->Unit(benchmark::kMillisecond)->UseManualTime();

// Reported time: the floor listing's.
void BM_ListHundredJournalsFloor(benchmark::State& state) {
  HundredJournals journals;
  ListingFloor floor(journals);
  std::vector<char> buffer(1 << 20);
  measure_paired_ratio(
      state,
      [&] {
        if (floor.list() != 100) state.SkipWithError("the floor lost journals");
      },
      [&] {
        for (const fs::path& path : journals.manifests) benchmark::DoNotOptimize(read_raw(path, buffer));
      });
}
BENCHMARK(BM_ListHundredJournalsFloor)->Unit(benchmark::kMillisecond);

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

// Built once, kept for the run, shared by both recovery rows; its folder
// (some 450 MB) goes at exit.
TwoHourJournal& two_hour_journal() {
  static TwoHourJournal fixture;
  return fixture;
}

void BM_RecoverTwoHourJournal(benchmark::State& state) {
  TwoHourJournal* const fixture = &two_hour_journal();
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
BENCHMARK(BM_RecoverTwoHourJournal)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(3));

// Authenticates every record of one channel file, read in blocks of about
// the raw baseline's 1 MiB; the bytes read, or none when a record fails.
std::optional<std::size_t> verify_channel(const fs::path& path, GcmVerifier& verifier, std::string associated_data,
                                          std::vector<char>& buffer, std::span<unsigned char> scratch) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::size_t at = 0;
  std::size_t have = 0;
  std::size_t total = 0;
  bool ended = false;
  // At least `need` unread bytes in the buffer, unless the file ends first.
  const auto fill = [&](std::size_t need) {
    if (have - at >= need) return true;
    std::memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
    at = 0;
    while (have < need && !ended) {
      const ssize_t got = ::read(fd, buffer.data() + have, buffer.size() - have);
      if (got <= 0) {
        ended = true;
      } else {
        have += static_cast<std::size_t>(got);
        total += static_cast<std::size_t>(got);
      }
    }
    return have - at >= need;
  };
  bool authentic = true;
  while (authentic && fill(kRecordHeaderBytes)) {
    const char* head = buffer.data() + at;
    std::uint32_t count = 0;
    std::memcpy(&count, head + 24, 4);  // x86 is little-endian
    const std::size_t sealed = 2 * std::size_t{count} + kTagBytes;
    if (!fill(kRecordHeaderBytes + sealed)) break;
    head = buffer.data() + at;
    std::memcpy(associated_data.data() + associated_data.size() - kRecordHeaderBytes, head, kRecordHeaderBytes);
    authentic = verifier.verify(head + 28, associated_data, head + kRecordHeaderBytes, sealed, scratch);
    at += kRecordHeaderBytes + sealed;
  }
  ::close(fd);
  if (!authentic || have != at) return std::nullopt;
  return total;
}

// The floor of the recovery above: both channel files read and every record
// authenticated, straight through OpenSSL with one context per run.
void BM_RecoverTwoHourJournalFloor(benchmark::State& state) {
  TwoHourJournal& fixture = two_hour_journal();
  const fs::path folder = fixture.manager->root() / "long";
  GcmVerifier verifier(vault_key(fixture.vault, recording_key_secret_name("long")).bytes());
  const RecordBinding binding{"long", "meet-long", kAccount, kService};
  const HeaderBytes no_header{};
  // Room for a whole block after a partial record.
  std::vector<char> blocks((1 << 20) + record_size(kMaxRecordSamples));
  std::vector<char> buffer(1 << 20);
  std::vector<unsigned char> scratch(16384);
  std::int64_t bytes = 0;
  measure_paired_ratio(
      state,
      [&] {
        std::size_t total = 0;
        for (const char* channel : {"mic", "loopback"}) {
          const std::optional<std::size_t> read =
              verify_channel(folder / channel_file_name(channel), verifier,
                             record_associated_data(binding, channel, no_header), blocks, scratch);
          if (!read) state.SkipWithError("the floor refused a record");
          total += read.value_or(0);
        }
        benchmark::DoNotOptimize(total);
      },
      [&] {
        bytes = static_cast<std::int64_t>(read_raw(folder / "mic.elaudio", buffer) +
                                          read_raw(folder / "loopback.elaudio", buffer));
      });
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_RecoverTwoHourJournalFloor)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(3));

}  // namespace

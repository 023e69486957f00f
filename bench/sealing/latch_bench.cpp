// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// One latch state() and one check_content() on a sealed account (the
// module lock, the account's flock and two small reads, plus the two
// existence checks of the reservation and pending files) against a bare
// open + read + close of the same two files, measured in the same run.
// Budget: at most 3 x the bare reads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "sealing/account_mode_latch.h"

namespace {

namespace fs = std::filesystem;
using namespace elvarin;

constexpr const char* kAccount = "0190b5a8-7b1e-7c3d-9f00-000000000001";

// A latch folder holding a published sealed floor, removed at exit.
struct SealedFolder {
  SealedFolder() {
    std::string pattern = (fs::temp_directory_path() / "elvarin-latch-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root = pattern;
    latch = std::make_unique<sealing::AccountModeLatch>(root / "Elvarin.AccountMode");
    latch->refresh(kAccount, [](const std::string&) {
      return core::json::Value{{"account_id", kAccount}, {"content_mode", "sealed"}, {"sealing_enabled", true}};
    });
  }
  ~SealedFolder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path file(const char* suffix) const { return root / "Elvarin.AccountMode" / (std::string(kAccount) + suffix); }

  fs::path root;
  std::unique_ptr<sealing::AccountModeLatch> latch;
};

SealedFolder& folder() {
  static SealedFolder instance;
  return instance;
}

std::size_t read_whole(const fs::path& path) {
  char buffer[4097];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open");
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

void BM_BareOpenRead(benchmark::State& state) {
  const fs::path record = folder().file(".json");
  const fs::path evidence = folder().file(".seal");
  for (auto _ : state) benchmark::DoNotOptimize(read_whole(evidence) + read_whole(record));
}
BENCHMARK(BM_BareOpenRead);

void BM_LatchState(benchmark::State& state) {
  sealing::AccountModeLatch& latch = *folder().latch;
  for (auto _ : state) benchmark::DoNotOptimize(latch.state(kAccount));
}
BENCHMARK(BM_LatchState);

void BM_LatchCheckContent(benchmark::State& state) {
  sealing::AccountModeLatch& latch = *folder().latch;
  for (auto _ : state)
    benchmark::DoNotOptimize(latch.check_content(kAccount, sealing::ContentProjection::TRANSCRIPT, "sealed", "read"));
}
BENCHMARK(BM_LatchCheckContent);

}  // namespace

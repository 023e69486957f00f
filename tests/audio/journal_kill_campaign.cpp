// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Kills a process that records two channels into the real recording journal
// with SIGKILL at random moments, recovers the journal in a fresh process,
// and checks that each channel's recovered audio is a bit-exact prefix of
// what was written and that nothing the journal had already written was
// lost. Reports the audio lost at the end (p50, p99, maximum) against what
// the recorder said it had appended.
//
//   journal_kill_campaign [--kills N] [--seed S] [--parallel P]
//
// Exit status 0 when every kill recovered cleanly, 1 otherwise.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/journal/journal_format.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "security/file_vault.h"

namespace {

using namespace elvarin;
using namespace elvarin::audio;
namespace fs = std::filesystem;

constexpr std::size_t kBlock = 1600;  // 100 ms
constexpr const char* kAccount = "acct-campaign";
constexpr const char* kService = "https://campaign.invalid";
constexpr const char* kRecording = "campaign-recording";

// The 16-bit code of sample i of a channel: a deterministic sequence, so any
// prefix can be checked.
std::int16_t code_at(std::uint64_t i, int channel) {
  const std::uint64_t x = (i * 2654435761u + static_cast<std::uint64_t>(channel) * 40503u) % 65535u;
  return static_cast<std::int16_t>(static_cast<int>(x) - 32767);
}

float sample_at(std::uint64_t i, int channel) { return static_cast<float>(code_at(i, channel)) / 32767.0f; }

struct Report {  // what the recorder sends after each block
  std::uint64_t appended;
  std::int64_t written_mic;
  std::int64_t written_loopback;
};

std::shared_ptr<RecordingJournalManager> manager_for(const fs::path& dir, security::KeyVault& vault) {
  JournalManagerOptions options;
  options.minimum_free_bytes = 0;
  return std::make_shared<RecordingJournalManager>(dir / "data", vault, options);
}

security::FileVault vault_for(const fs::path& dir) { return security::FileVault(dir / "vault", "ElvarinCampaign"); }

// Records 100 ms blocks at the real-time pace until killed.
int record(const fs::path& dir, int report_fd) {
  security::FileVault vault = vault_for(dir);
  auto manager = manager_for(dir, vault);
  auto journal = manager->create_session(
      NewRecording{kRecording, "campaign-meeting", kAccount, kService, "2026-01-01T00:00:00Z", "mic-only", true, 7200});
  auto mic = journal->mic();
  auto loopback = journal->loopback();
  Samples block(kBlock);
  std::uint64_t appended = 0;
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    for (int channel = 0; channel < 2; ++channel) {
      for (std::size_t k = 0; k < kBlock; ++k) block[k] = sample_at(appended + k, channel);
      (channel == 0 ? mic : loopback)->append(block);
    }
    appended += kBlock;
    const Report report{appended, mic->length(), loopback->length()};
    if (::write(report_fd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) return 3;
    next += std::chrono::milliseconds(100);
    std::this_thread::sleep_until(next);
  }
}

// Recovers the journal and checks it; prints "<mic> <loopback>" or an error.
int recover(const fs::path& dir) {
  security::FileVault vault = vault_for(dir);
  auto manager = manager_for(dir, vault);
  try {
    const std::vector<RecoveryEntry> entries = manager->entries_for_account(kAccount, kService);
    if (entries.size() != 1) {
      std::printf("error listed %zu journals, %d failures\n", entries.size(), manager->last_scan_failures());
      return 1;
    }
    auto journal = manager->recover_session(kRecording, kAccount, kService);
    std::int64_t lengths[2] = {0, 0};
    int channel = 0;
    for (const auto& buffer : {journal->mic(), journal->loopback()}) {
      const Samples audio = buffer->read_all();
      for (std::size_t i = 0; i < audio.size(); ++i) {
        if (std::lround(audio[i] * 32767.0f) != code_at(i, channel)) {
          std::printf("error channel %d differs at sample %zu\n", channel, i);
          return 1;
        }
      }
      lengths[channel++] = static_cast<std::int64_t>(audio.size());
    }
    if (manager->read_manifest(kRecording)["state"] != "sealed") {
      std::printf("error manifest not sealed\n");
      return 1;
    }
    std::printf("%lld %lld\n", static_cast<long long>(lengths[0]), static_cast<long long>(lengths[1]));
    return 0;
  } catch (const std::exception& error) {
    std::printf("error %s\n", error.what());
    return 1;
  }
}

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

struct Trial {
  bool ok = false;
  double lost_seconds = 0;
  std::string problem;
};

Trial run_trial(std::mt19937_64& random, const fs::path& dir) {
  Trial trial;
  fs::create_directories(dir / "data");
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {false, 0, "pipe failed"};
  const std::string exe = self_path();
  const pid_t recorder = ::fork();
  if (recorder == 0) {
    ::close(pipe_fds[0]);
    const std::string fd_text = std::to_string(pipe_fds[1]);
    ::execl(exe.c_str(), exe.c_str(), "--record", dir.c_str(), fd_text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // Wait for the first block so the journal exists, then kill at a random
  // moment within the next 1.5 s.
  Report last{};
  Report report{};
  if (::read(pipe_fds[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report)) last = report;
  std::uniform_int_distribution<int> delay_us(0, 1500000);
  std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
  ::kill(recorder, SIGKILL);
  int status = 0;
  ::waitpid(recorder, &status, 0);
  while (::read(pipe_fds[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report)) last = report;
  ::close(pipe_fds[0]);
  if (last.appended == 0) return {false, 0, "the recorder reported nothing"};

  int out_fds[2];
  if (::pipe(out_fds) != 0) return {false, 0, "pipe failed"};
  const pid_t recoverer = ::fork();
  if (recoverer == 0) {
    ::dup2(out_fds[1], STDOUT_FILENO);
    ::close(out_fds[0]);
    ::execl(exe.c_str(), exe.c_str(), "--recover", dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out_fds[1]);
  std::string output;
  char buffer[256];
  for (ssize_t got; (got = ::read(out_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  ::close(out_fds[0]);
  ::waitpid(recoverer, &status, 0);
  long long mic = -1;
  long long loopback = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(output.c_str(), "%lld %lld", &mic, &loopback) != 2) {
    return {false, 0, output.empty() ? "the recovery failed" : output};
  }
  // What the journal had written before the last report survives a kill.
  if (mic < last.written_mic || loopback < last.written_loopback) {
    return {false, 0, "durable audio was lost"};
  }
  const auto appended = static_cast<long long>(last.appended);
  trial.ok = true;
  trial.lost_seconds = static_cast<double>(appended - std::min(mic, loopback)) / kJournalSampleRate;
  return trial;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

int campaign(int kills, std::uint64_t seed, int parallel) {
  const fs::path base = fs::temp_directory_path() / ("elvarin-kill-campaign-" + std::to_string(::getpid()));
  fs::create_directories(base);
  std::vector<double> losses;
  int failures = 0;
  std::vector<int> result_pipes;
  std::vector<pid_t> workers;
  // Each worker runs its share of the kills one after another and sends back
  // one double per kill (negative for a failed kill).
  for (int w = 0; w < parallel; ++w) {
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    const pid_t worker = ::fork();
    if (worker == 0) {
      ::close(fds[0]);
      std::mt19937_64 random(seed + static_cast<std::uint64_t>(w) * 7919u);
      for (int k = w; k < kills; k += parallel) {
        const fs::path dir = base / ("kill-" + std::to_string(k));
        const Trial trial = run_trial(random, dir);
        if (!trial.ok) std::fprintf(stderr, "kill %d: %s\n", k, trial.problem.c_str());
        const double value = trial.ok ? trial.lost_seconds : -1.0;
        if (::write(fds[1], &value, sizeof value) != static_cast<ssize_t>(sizeof value)) ::_exit(2);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    result_pipes.push_back(fds[0]);
    workers.push_back(worker);
  }
  for (const int fd : result_pipes) {
    double value = 0;
    while (::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
      if (value < 0) {
        ++failures;
      } else {
        losses.push_back(value);
      }
    }
    ::close(fd);
  }
  for (const pid_t worker : workers) ::waitpid(worker, nullptr, 0);
  std::error_code ignored;
  fs::remove_all(base, ignored);
  failures += kills - failures - static_cast<int>(losses.size());
  if (losses.empty()) {
    std::printf("kills %d, failures %d\n", kills, failures);
    return 1;
  }
  std::printf("kills %d, clean recoveries %zu, failures %d\n", kills, losses.size(), failures);
  std::printf("audio lost at the end: p50 %.3f s, p99 %.3f s, max %.3f s\n", percentile(losses, 0.50),
              percentile(losses, 0.99), percentile(losses, 1.0));
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv(security::FileVault::kAllowVariable.data(), "1", 1);
  if (argc >= 4 && std::strcmp(argv[1], "--record") == 0) return record(argv[2], std::atoi(argv[3]));
  if (argc >= 3 && std::strcmp(argv[1], "--recover") == 0) return recover(argv[2]);
  int kills = 30;
  std::uint64_t seed = 20260101;
  int parallel = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--kills") == 0) kills = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--parallel") == 0) parallel = std::clamp(std::atoi(argv[i + 1]), 1, 16);
  }
  return campaign(kills, seed, parallel);
}

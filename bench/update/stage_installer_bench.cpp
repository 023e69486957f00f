// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Staging a 200 MiB installer from the fake backend on loopback: the heap
// it costs over its baseline (it should stay flat) and its time next to a
// bare libcurl download that hashes and writes the same bytes, both in the
// same run. heap_peak_mib counts operator new only; malloc_peak_mib counts
// every malloc of the process (libcurl's own buffers too) while staging, and
// bare_malloc_peak_mib the same for the bare download (optimised builds
// only: a sanitized build keeps the sanitizer's malloc). The backend serves
// from a child process, so its own buffers count in neither.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/child_backend.h"
#include "common/heap_peak.h"
#include "common/large_route.h"
#include "common/paired_ratio.h"
#include "common/rounds.h"
#include "core/files.h"
#include "core/sha256.h"
#include "net/curl_transport.h"
#include "support/temp_dir.h"
#include "update/counting_malloc.h"
#include "update/stage_installer.h"

namespace {

using elvarin::bench::ChildBackend;
namespace net = elvarin::net;
namespace update = elvarin::update;

constexpr std::uint64_t kInstallerBytes = 200ull * 1048576;

ChildBackend& backend() {
  static ChildBackend* instance = new ChildBackend(
      [](ChildBackend::Backend& backend) { elvarin::bench::add_large_route(backend, kInstallerBytes); });
  return *instance;
}

// libcurl makes its easy handle with malloc: a counting malloc that misses
// it misses libcurl's buffers too.
bool counts_libcurl() {
  return elvarin::bench::malloc_peak_bytes([] { curl_easy_cleanup(curl_easy_init()); }) > 0;
}

// The baseline: one bare GET streamed through SHA-256 into a file.
struct BareDownload {
  elvarin::core::Sha256 digest;
  int fd = -1;

  static std::size_t write(char* data, std::size_t size, std::size_t count, void* out) {
    auto* self = static_cast<BareDownload*>(out);
    const std::string_view piece(data, size * count);
    self->digest.update(piece);
    elvarin::core::write_all(self->fd, piece);
    return piece.size();
  }
};

std::string bare_download(const std::string& url, const std::filesystem::path& file) {
  BareDownload download;
  download.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (download.fd < 0) throw std::runtime_error("bare file");
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BareDownload::write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &download);
  const CURLcode code = curl_easy_perform(easy);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  ::fsync(download.fd);
  ::close(download.fd);
  if (code != CURLE_OK) throw std::runtime_error("bare GET failed");
  return download.digest.hex_digest();
}

void BM_StageInstaller(benchmark::State& state) {
  elvarin::test_support::TempDir folder;
  const std::string url = backend().url("/v1/large");
  // The digest the manifest declares, from the baseline's own download.
  const std::string digest = bare_download(url, folder.path() / "reference");
  const update::UpdateManifest manifest{"2.1.0", url, digest, static_cast<std::int64_t>(kInstallerBytes)};
  const update::IdentityReader same_signer = [](const std::filesystem::path&) {
    return update::AuthenticodeIdentity{"Valid", "AA11", std::nullopt, std::nullopt};
  };
  net::CurlTransport transport;
  double heap_peak = 0;
  double malloc_peak = 0;
  double bare_malloc_peak = 0;
  const auto ratio = elvarin::bench::measure_alternating_ratio(
      state,
      [&] {
        double seconds = 0;
        malloc_peak = std::max(malloc_peak, elvarin::bench::malloc_peak_bytes([&] {
                                 heap_peak = std::max(heap_peak, elvarin::bench::heap_peak_bytes([&] {
                                                        seconds = elvarin::bench::seconds_of([&] {
                                                          update::stage_installer(manifest, folder.path() / "updates",
                                                                                  "/opt/elvarin/Elvarin.exe",
                                                                                  &transport, same_signer);
                                                        });
                                                      }));
                               }));
        return seconds;
      },
      [&] {
        double seconds = 0;
        bare_malloc_peak =
            std::max(bare_malloc_peak, elvarin::bench::malloc_peak_bytes([&] {
                       seconds = elvarin::bench::seconds_of([&] { bare_download(url, folder.path() / "bare"); });
                     }));
        return seconds;
      });
  constexpr double kMiB = 1024.0 * 1024.0;
  if (elvarin::bench::counting_malloc() && !counts_libcurl()) {
    state.SkipWithError("the counting malloc does not see libcurl's");
  }
  state.counters["time_ratio"] = ratio.ratio;
  state.counters["heap_peak_mib"] = heap_peak / kMiB;
  if (elvarin::bench::counting_malloc()) {
    state.counters["malloc_peak_mib"] = malloc_peak / kMiB;
    state.counters["bare_malloc_peak_mib"] = bare_malloc_peak / kMiB;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInstallerBytes));
}
BENCHMARK(BM_StageInstaller)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(elvarin::bench::rounds(6));

}  // namespace

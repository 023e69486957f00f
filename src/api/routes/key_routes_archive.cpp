// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The key-epoch archive read: every page in turn, its digest and current
// epoch pinned, its epochs rising across the whole traversal.
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/client_constants.h"
#include "api/routes/connection_trace.h"
#include "api/routes/key_routes.h"
#include "api_errors/client_refusals.h"
#include "core/error.h"
#include "net_port/transport_error.h"

namespace elvarin::api {
namespace {

constexpr std::string_view kArchivePath = "/v1/me/key-epochs/archive";
constexpr std::size_t kDigestCharacters = 64;

bool is_cursor(std::string_view text) {
  if (text.empty() || text.size() > crypto::kMaxCursorCharacters) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool is_digest(std::string_view text) {
  return text.size() == kDigestCharacters &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

[[noreturn]] void unreadable(std::string_view message) { throw KeyEpochArchiveUnreadableError(std::string(message)); }

}  // namespace

crypto::KeyEpochArchivePage KeyRoutes::read_archive_page(std::uint64_t boundary,
                                                         const std::optional<std::string>& cursor,
                                                         const std::optional<std::string>& digest) {
  sealing::QueryPairs query{{"limit", std::to_string(kKeyEpochArchivePageLimit)}};
  if (cursor) query.emplace_back("cursor", *cursor);
  if (digest) query.emplace_back("archive_digest", *digest);
  RequestOptions options;
  options.params = std::move(query);
  options.credential_boundary = boundary;
  options.route_cap = KEY_EPOCH_ARCHIVE_PAGE_MAX_BYTES;

  // Every failure is raised after the boundary check, and none carries what it replaced.
  ConnectionTrace trace;
  Response response;
  try {
    response = pipeline_.observed_request("GET", kArchivePath, options, trace);
  } catch (const ElvarinAPIError& refusal) {
    require(boundary);
    if (refusal.status() == 502 && refusal.code() == "response_too_large") unreadable(kInvalidArchiveResponse);
    if (refusal.status() >= 500 && refusal.status() <= 599) {
      throw KeyEpochArchiveUnavailableError(std::string(kArchiveUnavailable));
    }
    throw;
  } catch (const net::TransportError& failure) {
    require(boundary);
    if (trace.never_connected(failure.failure())) throw KeyEpochArchiveOfflineError(std::string(kArchiveOffline));
    throw KeyEpochArchiveUnavailableError(std::string(kArchiveUnavailable));
  } catch (const core::OSError&) {
    require(boundary);
    throw KeyEpochArchiveUnavailableError(std::string(kArchiveUnavailable));
  } catch (const core::TimeoutError&) {
    require(boundary);
    throw KeyEpochArchiveUnavailableError(std::string(kArchiveUnavailable));
  }

  if (response.status != 200) {
    require(boundary);
    unreadable(kInvalidArchiveResponse);
  }
  core::json::Value body;
  try {
    body = pipeline_.json(response);
  } catch (const core::ValueError&) {
    require(boundary);
    unreadable(kInvalidArchiveResponse);
  }
  crypto::KeyEpochArchivePage page;
  try {
    page = crypto::parse_key_epoch_archive_page(body);
  } catch (const crypto::KeyEpochChainError&) {
    require(boundary);
    throw;
  } catch (const core::ValueError&) {
    require(boundary);
    unreadable(kInvalidArchiveResponse);
  }
  require(boundary);
  return page;
}

crypto::KeyEpochArchivePage KeyRoutes::fetch_key_epoch_archive(const KeyEpochArchiveQuery& query) {
  if (query.limit != kKeyEpochArchivePageLimit) throw core::ValueError(std::string(kArchiveLimitMustBe64));
  if (query.cursor && !is_cursor(*query.cursor)) throw core::ValueError(std::string(kInvalidArchiveCursor));
  if (query.archive_digest && !is_digest(*query.archive_digest)) {
    throw core::ValueError(std::string(kInvalidArchiveDigest));
  }
  const std::uint64_t boundary = query.boundary ? *query.boundary : pipeline_.credential_state().boundary();

  std::vector<crypto::KeyEpochArchiveEntry> entries;
  std::set<std::int64_t> epochs_seen;
  std::set<std::string> cursors_seen;
  if (query.cursor) cursors_seen.insert(*query.cursor);
  std::optional<std::string> cursor = query.cursor;
  std::optional<std::string> digest = query.archive_digest;
  std::optional<std::int64_t> current_epoch;
  std::int64_t last_epoch = 0;

  for (int request = 0; request < kMaxKeyEpochArchivePages; ++request) {
    require(boundary);
    crypto::KeyEpochArchivePage page = read_archive_page(boundary, cursor, digest);
    if (page.entries.size() > static_cast<std::size_t>(kKeyEpochArchivePageLimit) ||
        (digest && page.archive_digest != *digest) || (current_epoch && page.current_epoch != *current_epoch)) {
      unreadable(kInconsistentArchivePages);
    }
    digest = page.archive_digest;
    current_epoch = page.current_epoch;
    for (const crypto::KeyEpochArchiveEntry& entry : page.entries) {
      if (epochs_seen.contains(entry.epoch)) throw crypto::KeyEpochChainError(crypto::ChainReason::duplicate_epoch);
      if (entry.epoch <= last_epoch) unreadable(kUnorderedArchiveEntries);
      epochs_seen.insert(entry.epoch);
      last_epoch = entry.epoch;
    }
    std::move(page.entries.begin(), page.entries.end(), std::back_inserter(entries));
    if (!page.next_cursor) {
      require(boundary);
      crypto::KeyEpochArchivePage archive;
      archive.entries = std::move(entries);
      archive.archive_digest = std::move(*digest);
      archive.current_epoch = *current_epoch;
      return archive;
    }
    if (!cursors_seen.insert(*page.next_cursor).second) unreadable(kRepeatedArchiveCursor);
    cursor = std::move(page.next_cursor);
  }
  unreadable(kArchivePageLimitExceeded);
}

}  // namespace elvarin::api

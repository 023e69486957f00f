// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::pipeline {

// The one value that leaves call detection: which service a call seems to
// be in and an opaque key ("teams:4242") that only suppresses duplicate
// prompts. It never carries a window title. Immutable.
class MeetingCandidate {
 public:
  // The candidate for a provider id of the providers table and a process
  // id above 0; none for anything else.
  static std::optional<MeetingCandidate> make(std::string_view provider, std::int64_t process_id);

  const std::string& provider() const noexcept { return provider_; }
  const std::string& display_name() const noexcept { return display_name_; }
  const std::string& session_key() const noexcept { return session_key_; }

  friend bool operator==(const MeetingCandidate&, const MeetingCandidate&) = default;

 private:
  MeetingCandidate(std::string provider, std::string display_name, std::string session_key)
      : provider_(std::move(provider)), display_name_(std::move(display_name)), session_key_(std::move(session_key)) {}

  std::string provider_;
  std::string display_name_;
  std::string session_key_;
};

// The display name of a provider id ("teams" -> "Microsoft Teams"), or
// none for an id outside the table.
std::optional<std::string_view> provider_display_name(std::string_view provider) noexcept;

// One visible top-level window during one pass. The title lives only as
// long as the pass that read it.
struct WindowObservation {
  std::string executable;
  std::string title;
  std::int64_t process_id = 0;
};

// One polling pass over the desktop: the calls seen now. Implementations
// never raise for platform trouble; a failed pass answers no candidates.
// Thread: one scan at a time, on the caller's worker thread.
class MeetingScanner {
 public:
  virtual ~MeetingScanner() = default;
  virtual std::vector<MeetingCandidate> scan() = 0;
};

}  // namespace elvarin::pipeline

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/startup/startup_diagnostic.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "app/startup/startup_stage.h"
#include "core/diagnostics/runtime_logging.h"
#include "core/error.h"
#include "core/files.h"
#include "core/version.h"

namespace elvarin::app {
namespace {

// Builds a small JSON record of a failed start and writes it to disk. The stage, failure type,
// version and platform facts are each reduced to a known token or a filtered identifier, and these
// reduced values are both hashed into a short code and stored as fields. Building the record can
// throw, so a constant one exists that needs no clock, hash or platform call. Saving does not
// throw and reports failure as an empty result.
constexpr std::string_view kUnknown = "unknown";

std::string whole_seconds_utc(std::chrono::system_clock::time_point instant) {
  // Rounding down first fixes how the fraction is treated: 12:00:00.9 is written as 12:00:00.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
  std::tm utc{};
  if (::gmtime_r(&seconds, &utc) == nullptr) throw core::RuntimeError("The clock could not be read.");
  // tm_year counts from 1900 and tm_mon from 0, so the values 126 and 0 print as 2026-01.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string safe_version(const StartupDiagnosticEnvironment& environment) {
  // A version callback that throws costs only this field, not the whole record.
  try {
    return safe_identifier(environment.version ? environment.version() : core::current_version(), kUnknown);
  } catch (...) {
    return std::string(kUnknown);
  }
}

}  // namespace

PlatformFacts current_platform_facts() {
  PlatformFacts facts{"linux", std::string(kUnknown), std::string(kUnknown)};
  struct utsname name {};
  // When uname fails, release and architecture keep the "unknown" set above.
  if (::uname(&name) == 0) {
    facts.release = name.release;
    facts.architecture = name.machine;
  }
  return facts;
}

std::string safe_identifier(std::string_view value, std::string_view fallback, std::size_t max_length) {
  std::string kept;
  // Other characters are dropped, not replaced, so "6.1 (x)" becomes "6.1x". Filtering comes
  // before the cut, so only kept characters count towards max_length.
  for (char c : value) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '+' || c == '-';
    if (allowed) kept += c;
  }
  if (kept.size() > max_length) kept.resize(max_length);
  // The fallback is returned as given, neither filtered nor cut.
  return kept.empty() ? std::string(fallback) : kept;
}

std::string failure_class_name(const std::exception_ptr& failure) {
  if (!failure) return "Exception";
  // Rethrowing makes the type of the held exception available to the handlers. They are tried from
  // top to bottom, so std::system_error must stay above its base std::runtime_error, or it would
  // be named "RuntimeError".
  try {
    std::rethrow_exception(failure);
  } catch (const core::Error& error) {
    return std::string(error.type_token());
  } catch (const std::bad_alloc&) {
    return "MemoryError";
  } catch (const std::system_error&) {
    return "OSError";
  } catch (const std::invalid_argument&) {
    return "ValueError";
  } catch (const std::out_of_range&) {
    return "IndexError";
  } catch (const std::runtime_error&) {
    return "RuntimeError";
  } catch (...) {
    return "Exception";
  }
}

std::string diagnostic_code(std::string_view stage, std::string_view error_class, std::string_view app_version,
                            std::string_view platform, std::string_view release, std::string_view architecture) {
  // The line feeds keep neighbouring values apart, so "ab" then "c" does not hash like "a" then
  // "bc". The values startup_diagnostic passes cannot contain a line feed themselves.
  const std::string joined =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}", stage, error_class, app_version, platform, release, architecture);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 6) {
    throw core::RuntimeError("The diagnostic code could not be computed.");
  }
  std::string code;
  // Six bytes at two digits each give the 12 characters; a byte of 10 prints as "0a", so the
  // length is fixed.
  for (unsigned int index = 0; index < 6; ++index) code += fmt::format("{:02x}", digest[index]);
  return code;
}

core::json::Value startup_diagnostic(std::string_view stage, const std::exception_ptr& failure,
                                     const StartupDiagnosticEnvironment& environment) {
  const core::WallClock& wall = environment.wall ? *environment.wall : core::system_wall_clock();
  // A stage outside the closed set is recorded as "unknown" instead of being copied into the
  // record.
  const std::string stage_token = startup_stage_from_token(stage) ? std::string(stage) : std::string(kUnknown);
  const std::string error_class = safe_identifier(failure_class_name(failure), "Exception");
  const std::string version = safe_version(environment);
  // Only the version lookup is guarded. An exception from the platform callback, the time
  // formatting or the hash leaves this function, so the caller must be ready to use the fallback
  // record.
  PlatformFacts facts = environment.platform ? environment.platform() : current_platform_facts();
  const std::string platform = safe_identifier(facts.platform, kUnknown);
  const std::string release = safe_identifier(facts.release, kUnknown);
  const std::string architecture = safe_identifier(facts.architecture, kUnknown);

  core::json::Value record = core::json::Value::object();
  record["schema_version"] = 1;
  record["event"] = "desktop_startup_failure";
  record["occurred_at_utc"] = whole_seconds_utc(wall.now());
  // Takes the same strings that are stored below, so the code can be recomputed from the record.
  // The time is left out, so the same failure on the same system and version gives the same code
  // again.
  record["diagnostic_code"] = diagnostic_code(stage_token, error_class, version, platform, release, architecture);
  record["stage"] = stage_token;
  record["error_class"] = error_class;
  record["app_version"] = version;
  record["os"] = {{"platform", platform}, {"release", release}, {"architecture", architecture}};
  return record;
}

core::json::Value fallback_startup_diagnostic() {
  core::json::Value record = core::json::Value::object();
  record["schema_version"] = 1;
  record["event"] = "desktop_startup_failure";
  record["occurred_at_utc"] = "unknown";
  record["diagnostic_code"] = "unavailable";
  record["stage"] = "unknown";
  record["error_class"] = "Exception";
  record["app_version"] = "unknown";
  record["os"] = {{"platform", "unknown"}, {"release", "unknown"}, {"architecture", "unknown"}};
  return record;
}

std::optional<std::filesystem::path> persist_startup_diagnostic(
    const core::json::Value& record, std::optional<std::filesystem::path> destination) noexcept {
  std::string temporary;
  int fd = -1;
  try {
    const std::filesystem::path target =
        destination ? *destination : core::diagnostics::runtime_log_dir() / kStartupFailureFileName;
    const std::filesystem::path folder = target.parent_path();
    core::ensure_private_directory(folder);
    const std::string text = core::json::dump(record, core::json::indented(2, true)) + "\n";

    // The temporary file is made beside the target because rename cannot move a file across file
    // systems.
    temporary = (folder / ".startup-failure-XXXXXX.tmp").string();
    // The 4 is the length of ".tmp", which mkostemps must skip to find the six X characters. It
    // writes the chosen name back into the string, so the later steps use the real path.
    fd = ::mkostemps(temporary.data(), 4, O_CLOEXEC);
    if (fd < 0) {
      temporary.clear();
      return std::nullopt;
    }
    (void)::fchmod(fd, 0600);
    // Syncing before the rename keeps the target name from pointing at data that has not reached
    // the disk.
    if (core::write_fully(fd, text) != text.size() || ::fsync(fd) != 0) {
      throw core::OSError("The start-up record was not written.", errno);
    }
    // The descriptor is given up before close, so a failing close is not followed by a second one
    // in the handler below.
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) throw core::OSError("The start-up record was not written.", errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      throw core::OSError("The start-up record was not written.", errno);
    }
    // After the rename the temporary name is gone; an empty string tells the handler there is
    // nothing to unlink.
    temporary.clear();
    (void)::chmod(target.c_str(), 0600);
    try {
      core::fsync_directory(folder);
    } catch (...) {
      // The record is in place; a failed folder sync only weakens its durability.
    }
    return target;
  } catch (...) {
    // The two variables say what is left to undo: a non-negative fd is still open, and a non-empty
    // name may still be a file on disk.
    if (fd >= 0) ::close(fd);
    if (!temporary.empty()) ::unlink(temporary.c_str());
    return std::nullopt;
  }
}

}  // namespace elvarin::app

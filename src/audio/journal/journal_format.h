// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/samples.h"
#include "core/json/json.h"
#include "security/secure_bytes.h"

// What a recording journal puts on disk and in the vault: names, byte
// layouts, associated data, the sample coding and the manifest's tests.
// Pure functions; any thread.
namespace elvarin::audio {

inline constexpr std::string_view RECORDING_KEY_SECRET_NAME = "elvarin-recording-journal-key";
inline constexpr std::string_view RECORDING_DEK_SECRET_PREFIX = "elvarin-recording-dek-";
inline constexpr std::string_view JOURNAL_DIRECTORY_NAME = "recording-recovery";
inline constexpr std::int64_t DEFAULT_MINIMUM_FREE_BYTES = 67108864;
inline constexpr double DEFAULT_RETENTION_SECONDS = 604800.0;
inline constexpr Seconds DEFAULT_MAX_WRITE_SECONDS{0.75};
inline constexpr Seconds DEFAULT_SYNC_INTERVAL_SECONDS{1.0};
inline constexpr Seconds DEFAULT_MANIFEST_PROGRESS_INTERVAL_SECONDS{5.0};
inline constexpr Seconds DEFAULT_MAX_QUEUED_SECONDS{3.0};

inline constexpr std::string_view kManifestFileName = "manifest.elmeta";
inline constexpr std::string_view kMicChannel = "mic";
inline constexpr std::string_view kLoopbackChannel = "loopback";

inline constexpr int kJournalSampleRate = 16000;
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kRecordHeaderBytes = 40;
inline constexpr std::uint32_t kMaxRecordSamples = 64000;
inline constexpr std::size_t kManifestPrefixBytes = 20;
inline constexpr std::size_t kManifestMaxBytes = 65536;

// The value when it is 1 to 96 characters of A-Z, a-z, 0-9, "_" and "-";
// otherwise core::ValueError "<label> is not a safe identifier".
const std::string& validated_id(const std::string& value, std::string_view label);
// "elvarin-recording-dek-" and the tested id.
std::string recording_key_secret_name(const std::string& recording_id);
// The channel's file name ("mic.elaudio", "loopback.elaudio"); ValueError
// "unknown recording channel" for anything else.
std::string channel_file_name(std::string_view channel);

// NaN and infinities become 0, the rest is clamped to [-1, 1], scaled by
// 32767 and rounded half to even: 16-bit little-endian values.
PcmBytes encode_journal_samples(std::span<const float> samples);
// The same coding into a caller's buffer of exactly 2 bytes per sample
// (core::ValueError otherwise), so a writer can reuse one buffer.
void encode_journal_samples_into(std::span<const float> samples, std::span<std::uint8_t> out);
// Each 16-bit little-endian value times the single-precision 1/32767.
Samples decode_journal_samples(std::span<const std::byte> pcm);

// One record's 40-byte header.
struct RecordHeader {
  std::uint64_t sequence = 0;
  std::uint64_t start_sample = 0;
  std::uint32_t sample_count = 0;
  std::array<std::byte, kNonceBytes> nonce{};
};
using HeaderBytes = std::array<std::byte, kRecordHeaderBytes>;
HeaderBytes encode_record_header(const RecordHeader& header);
// The fields when the magic is "ELAR" and the version 1; none otherwise.
std::optional<RecordHeader> parse_record_header(std::span<const std::byte, kRecordHeaderBytes> bytes);
// Bytes a record of n samples occupies: 56 + 2n.
constexpr std::uint64_t record_size(std::uint64_t samples) { return kRecordHeaderBytes + 2 * samples + kTagBytes; }

// What every record of a recording is bound to (from its manifest).
struct RecordBinding {
  std::string recording_id;
  std::string meeting_id;
  std::string account_id;
  std::string service_url;
};
std::string record_associated_data(const RecordBinding& binding, std::string_view channel,
                                   std::span<const std::byte, kRecordHeaderBytes> header);
std::string manifest_associated_data(std::string_view recording_id);

// The manifest's text: sorted keys at every level, "," and ":", non-ASCII
// as itself.
std::string manifest_json_text(const core::json::Value& manifest);

// Tests a decoded manifest in the fixed order (RecordingCorruptError with a
// fixed text, or the identifier error for "meeting_id"); fills a missing or
// null "expires_epoch" in as "created_epoch" + 604800.
void validate_manifest(core::json::Value& manifest, const std::string& expected_recording_id);

// A key as the vault holds it: standard base64 with padding (44 characters
// for 32 bytes).
security::SecureBytes encode_key_text(std::span<const std::byte> key);
// The bytes of strict standard base64 (the one canonical text of its
// bytes); none for anything else.
std::optional<security::SecureBytes> decode_key_text(std::string_view text);

}  // namespace elvarin::audio

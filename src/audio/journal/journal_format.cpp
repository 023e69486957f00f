// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/journal_format.h"

#include <openssl/evp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Converts between in-memory recording data and its stored forms: samples to 16-bit PCM, record
// headers to fixed bytes, keys to base64, and manifests to text. Encoding runs through up to three
// loops, widest registers first, each resuming at the index where the previous one stopped, and
// all must give identical bytes. Encoded headers feed the associated data, so their layout must
// stay stable. Bad arguments raise ValueError, bad manifests mostly raise RecordingCorruptError,
// and unreadable headers or key texts return none.
#define ELVARIN_JOURNAL_AVX2 1
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio/journal/journal_errors.h"
#include "core/error.h"
#include "security/zero_buffer.h"

namespace elvarin::audio {
namespace {

constexpr std::size_t kMaxIdLength = 96;
constexpr double kMaxDurationLimitSeconds = 86400.0;
// The scale is symmetric: 1.0 codes to 32767 and -1.0 to -32767, so the encoder never emits
// -32768.
constexpr float kSampleScale = 32767.0f;
constexpr float kInverseScale = 1.0f / 32767.0f;
constexpr float kRoundingBias = 12582912.0f;  // 1.5 * 2^23
constexpr std::uint32_t kInfinityBits = 0x7F800000u;
constexpr std::uint32_t kOneBits = 0x3F800000u;
constexpr unsigned char kRecordMagic[4] = {'E', 'L', 'A', 'R'};

// Dots, slashes and NULs are refused, so an accepted id cannot act as a path or end a name early.
// The explicit ranges do not depend on the locale.
bool safe_id(std::string_view value) {
  if (value.empty() || value.size() > kMaxIdLength) return false;
  for (const char c : value) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Shifts make the result independent of the host's byte order: 0x0102 written as 2 bytes becomes
// 02 01.
void put_le(std::byte* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
}

std::uint64_t get_le(const std::byte* in, int bytes) {
  std::uint64_t value = 0;
  // Each byte is widened before the shift, since shifting a promoted int by 32 or more would be
  // undefined.
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return value;
}

// Must not return: validate_manifest dereferences iterators right after the tests that call this.
[[noreturn]] void corrupt(const char* message) { throw RecordingCorruptError(message); }

#if defined(__SSE2__)
// Four samples coded as the scalar loop below codes them. Only finite values
// are below the infinity pattern, so NaN and infinities become 0; the clamp
// keeps the products within 16 bits, so the saturating pack is exact; the
// conversion rounds half to even in the default rounding mode.
__m128i code_four(__m128 value) {
  const __m128 magnitude = _mm_and_ps(value, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
  const __m128 finite = _mm_cmplt_ps(magnitude, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(kInfinityBits))));
  // A NaN leaves this clamp as -1 and an infinity as 1 or -1, so the mask taken from the unclamped
  // value still has to be applied to turn them into 0.
  const __m128 clamped = _mm_min_ps(_mm_max_ps(value, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
  return _mm_cvtps_epi32(_mm_mul_ps(_mm_and_ps(clamped, finite), _mm_set1_ps(kSampleScale)));
}
#endif

#if defined(ELVARIN_JOURNAL_AVX2)
// Eight samples coded as code_four codes four: the same tests and the same
// conversion, twice as wide.
__attribute__((target("avx2"))) __m256i code_eight(__m256 value) {
  const __m256 magnitude = _mm256_and_ps(value, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
  const __m256 finite =
      _mm256_cmp_ps(magnitude, _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(kInfinityBits))), _CMP_LT_OS);
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(value, _mm256_set1_ps(-1.0f)), _mm256_set1_ps(1.0f));
  return _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_and_ps(clamped, finite), _mm256_set1_ps(kSampleScale)));
}

// Codes the leading multiple of 16 samples; how many it coded. A second of
// audio a record, on the writer's thread, so the wider registers pay.
__attribute__((target("avx2"))) std::size_t encode_sixteens(const float* in, std::uint8_t* bytes, std::size_t n) {
  // Call only after has_avx2 returned true; on a processor without AVX2 these instructions fault.
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // The pack works within each 128-bit half; the permute puts the four
    // groups of four back in order.
    const __m256i packed =
        _mm256_packs_epi32(code_eight(_mm256_loadu_ps(in + i)), code_eight(_mm256_loadu_ps(in + i + 8)));
    // For inputs 0 to 15 the pack yields the groups 0-3, 8-11, 4-7, 12-15; 0xD8 picks groups 0, 2,
    // 1, 3, which restores 0 to 15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + 2 * i), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return i;
}

bool has_avx2() {
  // The processor is queried once, and later calls reuse the answer.
  static const bool present = __builtin_cpu_supports("avx2") != 0;
  return present;
}
#endif

// A JSON number that is not a boolean (nlohmann keeps them apart).
bool is_number(const core::json::Value& value) { return value.is_number(); }
bool is_finite_number(const core::json::Value& value) { return is_number(value) && std::isfinite(value.get<double>()); }
bool is_plain_integer(const core::json::Value& value) { return value.is_number_integer(); }
bool is_non_negative_integer(const core::json::Value& value) {
  // Unsigned values are accepted before the signed read, which would turn one above 2^63 - 1
  // negative.
  if (value.is_number_unsigned()) return true;
  return value.is_number_integer() && value.get<std::int64_t>() >= 0;
}

}  // namespace

// Returns the caller's own string by reference, so the result must not outlive the argument.
const std::string& validated_id(const std::string& value, std::string_view label) {
  if (!safe_id(value)) throw core::ValueError(std::string(label) + " is not a safe identifier");
  return value;
}

std::string recording_key_secret_name(const std::string& recording_id) {
  return std::string(RECORDING_DEK_SECRET_PREFIX) + validated_id(recording_id, "recording_id");
}

std::string channel_file_name(std::string_view channel) {
  if (channel != kMicChannel && channel != kLoopbackChannel) throw core::ValueError("unknown recording channel");
  return std::string(channel) + ".elaudio";
}

void encode_journal_samples_into(std::span<const float> samples, std::span<std::uint8_t> out) {
  // The loops below write without bounds tests and rely on this exact size.
  if (out.size() != 2 * samples.size()) throw core::ValueError("16-bit sample buffer has the wrong size");
  const float* in = samples.data();
  std::uint8_t* bytes = out.data();
  std::size_t i = 0;
#if defined(ELVARIN_JOURNAL_AVX2)
  // With AVX2, 45 samples split into 32 here, 8 in the next loop and 5 in the scalar loop; without
  // it, the next loop takes 40.
  if (has_avx2()) i = encode_sixteens(in, bytes, samples.size());
#endif
#if defined(__SSE2__)
  // The recording writer codes a second of audio per record; the plain loop
  // vectorises only into shuffles for the 16-bit narrowing.
  for (; i + 8 <= samples.size(); i += 8) {
    const __m128i packed = _mm_packs_epi32(code_four(_mm_loadu_ps(in + i)), code_four(_mm_loadu_ps(in + i + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 2 * i), packed);  // x86 is little-endian
  }
#endif
  for (; i < samples.size(); ++i) {
    // Cleaning and clamping on the bit pattern (the order of non-negative
    // floats is that of their bits) keeps the loop free of floating-point
    // comparisons and calls, so it vectorises: NaN and infinities (exponent
    // all ones) become 0, larger magnitudes 1, and the sign stays.
    const auto pattern = std::bit_cast<std::uint32_t>(in[i]);
    std::uint32_t magnitude = pattern & 0x7FFFFFFFu;
    // An input of 2.0 has a pattern above that of 1.0 and is cut to it, while a NaN pattern lies
    // above infinity's and becomes 0.
    magnitude = magnitude >= kInfinityBits ? 0u : std::min(magnitude, kOneBits);
    const float value = std::bit_cast<float>((pattern & 0x80000000u) | magnitude);
    // Adding 1.5 * 2^23 leaves no fraction bits, so the default rounding
    // mode rounds half to even; |value * 32767| is far below 2^22.
    const float rounded = (value * kSampleScale + kRoundingBias) - kRoundingBias;
    // A sample of 0.5 scales to 16383.5, a tie that goes to the even 16384 and is stored as 00 40.
    // Going through int16_t keeps two's complement for negatives: -1.0 becomes -32767, stored as
    // 01 80.
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<int>(rounded)));
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(bytes + 2 * i, &bits, 2);
    } else {
      bytes[2 * i] = static_cast<std::uint8_t>(bits & 0xFFu);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
  }
}

PcmBytes encode_journal_samples(std::span<const float> samples) {
  PcmBytes out(samples.size() * 2);
  encode_journal_samples_into(samples, out);
  return out;
}

Samples decode_journal_samples(std::span<const std::byte> pcm) {
  // An odd trailing byte is dropped: 5 bytes give 2 samples.
  Samples out(pcm.size() / 2);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm.data());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto bits = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    // The cast to int16_t restores the sign before scaling. A stored -32768 decodes to slightly
    // below -1.
    out[i] = static_cast<float>(static_cast<std::int16_t>(bits)) * kInverseScale;
  }
  return out;
}

HeaderBytes encode_record_header(const RecordHeader& header) {
  // Zero-filling fixes bytes 5 to 7, which no field covers, so equal headers always encode to
  // equal bytes. The magic takes bytes 0 to 3, the version 4, the sequence 8 to 15, the start 16
  // to 23, the count 24 to 27 and the nonce 28 to 39.
  HeaderBytes out{};
  std::memcpy(out.data(), kRecordMagic, 4);
  out[4] = std::byte{1};
  put_le(out.data() + 8, header.sequence, 8);
  put_le(out.data() + 16, header.start_sample, 8);
  put_le(out.data() + 24, header.sample_count, 4);
  std::memcpy(out.data() + 28, header.nonce.data(), kNonceBytes);
  return out;
}

std::optional<RecordHeader> parse_record_header(std::span<const std::byte, kRecordHeaderBytes> bytes) {
  // Only the magic and version decide the result; the fields are returned as read, without range
  // tests.
  if (std::memcmp(bytes.data(), kRecordMagic, 4) != 0 || bytes[4] != std::byte{1}) return std::nullopt;
  RecordHeader header;
  header.sequence = get_le(bytes.data() + 8, 8);
  header.start_sample = get_le(bytes.data() + 16, 8);
  header.sample_count = static_cast<std::uint32_t>(get_le(bytes.data() + 24, 4));
  std::memcpy(header.nonce.data(), bytes.data() + 28, kNonceBytes);
  return header;
}

// The NUL before each part keeps "ab", "c" distinct from "a", "bc". Changing the prefix, order or
// separators changes these bytes, and data authenticated with the old ones would no longer verify.
std::string record_associated_data(const RecordBinding& binding, std::string_view channel,
                                   std::span<const std::byte, kRecordHeaderBytes> header) {
  std::string out = "elvarin-recording-record-v1";
  for (const std::string_view part :
       {std::string_view(binding.recording_id), std::string_view(binding.meeting_id),
        std::string_view(binding.account_id), std::string_view(binding.service_url), channel}) {
    out.push_back('\0');
    out.append(part);
  }
  out.push_back('\0');
  // The header can contain zero bytes, so it is appended by length and not as a C string.
  out.append(reinterpret_cast<const char*>(header.data()), header.size());
  return out;
}

std::string manifest_associated_data(std::string_view recording_id) {
  // A different prefix from the records' keeps the two kinds of associated data apart.
  std::string out = "elvarin-recording-manifest-v1";
  out.push_back('\0');
  out.append(recording_id);
  return out;
}

std::string manifest_json_text(const core::json::Value& manifest) {
  core::json::DumpOptions options;
  // Sorting makes the text independent of the order in which members were added.
  options.sort_keys = true;
  options.ensure_ascii = false;
  options.item_separator = ",";
  options.key_separator = ":";
  return core::json::dump(manifest, options);
}

// Order matters: the shape and string tests come first because later steps read those members
// without checking again. The deadline is filled in before the duration and lengths are tested, so
// a manifest that is then rejected may already have been changed.
void validate_manifest(core::json::Value& manifest, const std::string& expected_recording_id) {
  if (!manifest.is_object()) corrupt("The secure recording manifest has the wrong shape.");
  for (const char* key :
       {"recording_id", "meeting_id", "account_id", "service_url", "started_at", "source_kind", "state"}) {
    const auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_string()) corrupt("The secure recording manifest is missing metadata.");
  }
  if (manifest["recording_id"].get_ref<const std::string&>() != expected_recording_id) {
    corrupt("The secure recording manifest id does not match.");
  }
  // A bad meeting id raises ValueError, unlike the other failures here, so callers have to expect
  // both types.
  validated_id(manifest["meeting_id"].get_ref<const std::string&>(), "meeting_id");
  if (manifest["account_id"].get_ref<const std::string&>().empty() ||
      manifest["service_url"].get_ref<const std::string&>().empty()) {
    corrupt("The secure recording account binding is invalid.");
  }
  const std::string& state = manifest["state"].get_ref<const std::string&>();
  if (state != "active" && state != "sealed") corrupt("The secure recording state is invalid.");
  const auto confirmed = manifest.find("participant_notification_confirmed");
  if (confirmed == manifest.end() || !confirmed->is_boolean()) {
    corrupt("The recording confirmation metadata is invalid.");
  }
  const auto created = manifest.find("created_epoch");
  if (created == manifest.end() || !is_finite_number(*created)) corrupt("The secure recording timestamp is invalid.");
  const double created_epoch = created->get<double>();
  const auto expires = manifest.find("expires_epoch");
  if (expires == manifest.end() || expires->is_null()) {
    manifest["expires_epoch"] = created_epoch + DEFAULT_RETENTION_SECONDS;
  } else if (!is_finite_number(*expires) || expires->get<double>() < created_epoch) {
    // A deadline equal to the creation time is accepted.
    corrupt("The secure recording deadline is invalid.");
  }
  const auto duration = manifest.find("max_duration_seconds");
  // The comparisons are negated so that NaN, for which both are false, is rejected too.
  if (duration == manifest.end() || !is_number(*duration) || !(duration->get<double>() > 0.0) ||
      !(duration->get<double>() <= kMaxDurationLimitSeconds)) {
    corrupt("The secure recording duration limit is invalid.");
  }
  const auto lengths = manifest.find("lengths");
  bool lengths_ok = lengths != manifest.end() && lengths->is_object();
  for (const char* channel : {"mic", "loopback"}) {
    if (!lengths_ok) break;
    const auto member = lengths->find(channel);
    // Zero is a valid length, but 3.0 is refused because it is stored as a floating-point number.
    lengths_ok = member != lengths->end() && is_plain_integer(*member) && is_non_negative_integer(*member);
  }
  if (!lengths_ok) corrupt("The secure recording sample index is invalid.");
}

security::SecureBytes encode_key_text(std::span<const std::byte> key) {
  // The extra byte holds the NUL that EVP_EncodeBlock appends but does not count: 32 key bytes
  // need 45 bytes, 44 are reported as written, and the copy below leaves the NUL out.
  security::SecureBytes text(static_cast<std::int64_t>(4 * ((key.size() + 2) / 3) + 1));
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
  security::SecureBytes out = security::SecureBytes::copy_of(text.bytes().first(static_cast<std::size_t>(written)));
  return out;
}

std::optional<security::SecureBytes> decode_key_text(std::string_view text) {
  // The upper limit also keeps the later cast to int in range.
  if (text.empty() || text.size() % 4 != 0 || text.size() > 4096) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // "=" may stand last, or second to last if another follows, so "ab=c" fails. Testing
    // characters here matters because EVP_DecodeBlock itself tolerates surrounding whitespace.
    const bool padding = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text.back() == '=');
    if (!alphabet && !padding) return std::nullopt;
  }
  // EVP_DecodeBlock counts padding as decoded zero bytes: 44 characters with one "=" give 33
  // bytes, and removing 1 leaves the 32 of the key.
  const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  security::SecureBytes block(static_cast<std::int64_t>(text.size() / 4 * 3));
  const int decoded =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(block.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (decoded < 0 || static_cast<std::size_t>(decoded) != block.size()) return std::nullopt;
  security::SecureBytes out = security::SecureBytes::copy_of(block.bytes().first(block.size() - pad));
  // Only the one canonical text of these bytes is accepted (unused low bits
  // of the last character must be zero).
  const security::SecureBytes again = encode_key_text(out.bytes());
  if (again.text() != text) return std::nullopt;
  return out;
}

}  // namespace elvarin::audio

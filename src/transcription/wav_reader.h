// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/routes/upload_reader.h"
#include "audio/sample_buffer.h"
#include "audio/samples.h"

namespace elvarin::transcription {

// Contract names are kept as written, without their leading underscore.
inline constexpr int SAMPLE_RATE = 16000;
inline constexpr std::size_t WAV_HEADER_BYTES = 44;
// The most frames encoded in one step: 4 s at 16 kHz.
inline constexpr std::int64_t WAV_BLOCK_FRAMES = 64000;
inline constexpr double INT16_SCALE = 32767.0;
// 2^32 - 1 - 36, so the RIFF size field fits.
inline constexpr std::uint64_t kMaxWavDataBytes = 4294967259ull;

inline constexpr std::string_view kEmptyAudio = "Refusing to encode an empty audio buffer.";
inline constexpr std::string_view kNegativeRemote = "remote_size must not be negative";
inline constexpr std::string_view kRateNotPositive = "sample_rate must be positive";
inline constexpr std::string_view kRemoteReaderRequired = "A remote reader is required for two-channel audio.";
inline constexpr std::string_view kWavTooLarge = "Audio is too large for a standard RIFF/WAV container.";
inline constexpr std::string_view kRangeOutside = "WAV byte range falls outside the encoded payload.";
inline constexpr std::string_view kIncompleteRange = "WAV encoder produced an incomplete byte range.";
inline constexpr std::string_view kFrameRangeInvalid = "PCM frame range is invalid.";
inline constexpr std::string_view kRemoteMissing = "Stereo WAV source is missing its remote channel.";
inline constexpr std::string_view kCaptureRate = "Cloud capture buffers must use the 16 kHz sample rate.";

// Returns the samples [start, end) as a fresh array the encoder owns (and
// zeroes); never a view of a live buffer.
using SampleReader = std::function<audio::Samples(std::int64_t start, std::int64_t end)>;

// One float sample as signed 16-bit PCM: NaN and infinities are silence,
// values are clipped to [-1, 1], scaled by 32767 and rounded half to even.
std::int16_t pcm16_sample(float value) noexcept;

// The RIFF/WAVE file of a recording (16-bit PCM, 44-byte header; channel 0
// microphone, channel 1 loopback, the shorter one padded with silence at
// its end) as a random-access byte source: any range of the finished file,
// encoding at most WAV_BLOCK_FRAMES frames at a time straight into the
// range's buffer, so a recording is never held whole. Every sample array
// and every frame encoded aside (one a range cuts) is zeroed once used, and
// the range's buffer on failure.
//
// Thread: one at a time, copies included (a copy shares the journal
// readers of the original). The sample readers must stay valid while the
// reader is used; journal-backed readers need the journal's read lease.
class Pcm16WavReader {
 public:
  // Mono when `loopback_length` is none. core::ValueError with the texts
  // above for an empty microphone, a negative loopback length, a rate of 0
  // or less, a loopback length without its reader and a file too large.
  Pcm16WavReader(std::int64_t mic_length, std::optional<std::int64_t> loopback_length, SampleReader mic,
                 SampleReader loopback = {}, int sample_rate = SAMPLE_RATE);

  int channels() const noexcept { return channels_; }
  std::int64_t frame_count() const noexcept { return frame_count_; }
  std::uint64_t size_bytes() const noexcept { return size_bytes_; }

  // Exactly `count` bytes of the file from `offset`, in a fresh buffer the
  // caller owns. core::ValueError kRangeOutside for a range outside the
  // file; a sample reader's failure propagates after the output is zeroed.
  api::AudioBuffer read(std::int64_t offset, std::int64_t count) const;
  // read() as the upload's chunk reader; the reader must outlive it.
  api::ReadChunk chunk_reader() const;

 private:
  // Samples of one channel as 16-bit little-endian PCM converted as
  // pcm16_sample converts: a view, and the block it points into when the
  // piece owns one (zeroed when the piece goes).
  struct PcmPiece {
    audio::PcmBytes owned;
    std::span<const std::uint8_t> bytes;
  };
  // The first samples of [start, end): at least one, at most end - start.
  // A piece that owns nothing stays valid until the source's next call.
  using ChannelSource = std::function<PcmPiece(std::int64_t start, std::int64_t end)>;

  // Float samples, converted a block at a time.
  static ChannelSource float_source(SampleReader reader);
  // A journal channel's records as they are (through one sequential
  // reader), any other buffer's copies converted.
  static ChannelSource buffer_source(const audio::SampleBuffer& buffer);

  Pcm16WavReader(std::int64_t mic_length, std::optional<std::int64_t> loopback_length, ChannelSource mic,
                 ChannelSource loopback, int sample_rate);
  friend Pcm16WavReader wav_reader_from_ring_buffers(const audio::SampleBuffer& mic,
                                                     const audio::SampleBuffer* loopback);

  // Encodes whole frames straight into `out` (exactly their size).
  void encode_frames(std::int64_t start, std::int64_t end, std::span<std::uint8_t> out) const;
  void fill(std::uint64_t offset, std::string& out) const;

  std::int64_t mic_length_;
  std::optional<std::int64_t> loopback_length_;
  ChannelSource mic_;
  ChannelSource loopback_;
  int channels_;
  std::int64_t frame_count_;
  std::uint64_t size_bytes_;
  std::string header_;
};

// A reader over stopped capture buffers (the RAM ring buffer or a journal
// channel), both at 16 kHz (else core::ValueError kCaptureRate); mono when
// `loopback` is null. The buffers must outlive the reader. A journal
// channel is read through one sequential reader, its descriptor open while
// the reader lives, and its 16-bit samples go into the file unconverted
// (the same bytes the samples' float copies would give): reads in order
// are the fast ones.
Pcm16WavReader wav_reader_from_ring_buffers(const audio::SampleBuffer& mic, const audio::SampleBuffer* loopback);
// The whole file over such buffers, in one buffer.
api::AudioBuffer wav_buffer_from_ring_buffers(const audio::SampleBuffer& mic, const audio::SampleBuffer* loopback);
// The whole file from in-memory samples.
api::AudioBuffer wav_buffer(std::span<const float> mic, std::optional<std::span<const float>> loopback = std::nullopt,
                            int sample_rate = SAMPLE_RATE);
// The same as an immutable copy; the intermediate buffer is zeroed.
std::string wav_bytes(std::span<const float> mic, std::optional<std::span<const float>> loopback = std::nullopt,
                      int sample_rate = SAMPLE_RATE);

}  // namespace elvarin::transcription

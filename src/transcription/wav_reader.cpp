// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "transcription/wav_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "core/error.h"

namespace elvarin::transcription {
namespace {

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string wave_header(int channels, int sample_rate, std::uint64_t data_bytes) {
  std::string header;
  header.reserve(WAV_HEADER_BYTES);
  header += "RIFF";
  put32(header, static_cast<std::uint32_t>(36 + data_bytes));
  header += "WAVEfmt ";
  put32(header, 16);
  put16(header, 1);
  put16(header, static_cast<std::uint16_t>(channels));
  put32(header, static_cast<std::uint32_t>(sample_rate));
  put32(header, static_cast<std::uint32_t>(sample_rate * channels * 2));
  put16(header, static_cast<std::uint16_t>(channels * 2));
  put16(header, 16);
  header += "data";
  put32(header, static_cast<std::uint32_t>(data_bytes));
  return header;
}

void store(audio::PcmBytes& out, std::size_t index, std::int16_t sample) {
  const auto bits = static_cast<std::uint16_t>(sample);
  out[2 * index] = static_cast<std::uint8_t>(bits & 0xff);
  out[2 * index + 1] = static_cast<std::uint8_t>(bits >> 8);
}

// Reads [start, end) and checks the reader answered that many samples.
audio::Samples read_samples(const SampleReader& reader, std::int64_t start, std::int64_t end) {
  audio::Samples samples = reader(start, end);
  if (static_cast<std::int64_t>(samples.size()) != end - start) throw core::ValueError(std::string(kIncompleteRange));
  return samples;
}

SampleReader span_reader(std::span<const float> samples) {
  return [samples](std::int64_t start, std::int64_t end) {
    const auto from = samples.begin() + start;
    return audio::Samples(from, from + (end - start));
  };
}

SampleReader buffer_reader(const audio::SampleBuffer& buffer) {
  return [&buffer](std::int64_t start, std::int64_t end) { return buffer.copy_range(start, end); };
}

}  // namespace

std::int16_t pcm16_sample(float value) noexcept {
  if (!std::isfinite(value)) return 0;
  const double clipped = std::clamp(static_cast<double>(value), -1.0, 1.0);
  // The product is exact in a double; adding and taking away 1.5 * 2^52
  // rounds it half to even in the default rounding mode, without the
  // library call nearbyint costs on baseline x86-64 (two hours of audio
  // are 230 million samples).
  constexpr double kRoundingShift = 6755399441055744.0;
  const double scaled = clipped * INT16_SCALE;
  return static_cast<std::int16_t>((scaled + kRoundingShift) - kRoundingShift);
}

Pcm16WavReader::Pcm16WavReader(std::int64_t mic_length, std::optional<std::int64_t> loopback_length, SampleReader mic,
                               SampleReader loopback, int sample_rate)
    : mic_length_(mic_length),
      loopback_length_(loopback_length),
      mic_(std::move(mic)),
      loopback_(std::move(loopback)),
      channels_(loopback_length ? 2 : 1) {
  if (mic_length <= 0) throw core::ValueError(std::string(kEmptyAudio));
  if (loopback_length && *loopback_length < 0) throw core::ValueError(std::string(kNegativeRemote));
  if (sample_rate <= 0) throw core::ValueError(std::string(kRateNotPositive));
  if (loopback_length && !loopback_) throw core::ValueError(std::string(kRemoteReaderRequired));
  frame_count_ = loopback_length ? std::max(mic_length, *loopback_length) : mic_length;
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(frame_count_) * static_cast<std::uint64_t>(channels_) * 2;
  if (data_bytes > kMaxWavDataBytes) throw core::ValueError(std::string(kWavTooLarge));
  size_bytes_ = WAV_HEADER_BYTES + data_bytes;
  header_ = wave_header(channels_, sample_rate, data_bytes);
}

api::AudioBuffer Pcm16WavReader::read(std::int64_t offset, std::int64_t count) const {
  if (offset < 0 || count < 0 || static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(count) > size_bytes_) {
    throw core::ValueError(std::string(kRangeOutside));
  }
  auto out = std::make_shared<std::string>(static_cast<std::size_t>(count), '\0');
  try {
    fill(static_cast<std::uint64_t>(offset), *out);
  } catch (...) {
    api::scrub(out);
    throw;
  }
  return out;
}

void Pcm16WavReader::fill(std::uint64_t offset, std::string& out) const {
  std::size_t written = 0;
  std::uint64_t position = offset;
  if (position < WAV_HEADER_BYTES && !out.empty()) {
    const std::size_t piece = std::min<std::size_t>(out.size(), WAV_HEADER_BYTES - position);
    std::memcpy(out.data(), header_.data() + position, piece);
    written += piece;
    position += piece;
  }
  const std::uint64_t frame_bytes = static_cast<std::uint64_t>(channels_) * 2;
  while (written < out.size()) {
    const std::uint64_t data_position = position - WAV_HEADER_BYTES;
    const auto frame = static_cast<std::int64_t>(data_position / frame_bytes);
    const std::uint64_t inside = data_position % frame_bytes;
    const std::uint64_t missing = out.size() - written;
    const auto needed = static_cast<std::int64_t>((inside + missing + frame_bytes - 1) / frame_bytes);
    const std::int64_t end = std::min({frame_count_, frame + needed, frame + WAV_BLOCK_FRAMES});
    const audio::PcmBytes block = encode_frames(frame, end);
    const std::uint64_t available = block.size() > inside ? block.size() - inside : 0;
    const auto piece = static_cast<std::size_t>(std::min(available, missing));
    if (piece == 0) throw core::ValueError(std::string(kIncompleteRange));
    std::memcpy(out.data() + written, block.data() + inside, piece);
    written += piece;
    position += piece;
  }
}

api::ReadChunk Pcm16WavReader::chunk_reader() const {
  return [this](std::uint64_t offset, std::size_t count) {
    return read(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(count));
  };
}

audio::PcmBytes Pcm16WavReader::encode_frames(std::int64_t start, std::int64_t end) const {
  if (start < 0 || end <= start || end > frame_count_) throw core::ValueError(std::string(kFrameRangeInvalid));
  const auto frames = static_cast<std::size_t>(end - start);
  audio::PcmBytes out(frames * static_cast<std::size_t>(channels_) * 2, 0);
  const auto stride = static_cast<std::size_t>(channels_);
  if (start < mic_length_) {
    const audio::Samples mic = read_samples(mic_, start, std::min(end, mic_length_));
    for (std::size_t i = 0; i < mic.size(); ++i) store(out, i * stride, pcm16_sample(mic[i]));
  }
  if (channels_ == 1) return out;
  if (!loopback_ || !loopback_length_) throw core::ValueError(std::string(kRemoteMissing));
  if (start < *loopback_length_) {
    const audio::Samples loopback = read_samples(loopback_, start, std::min(end, *loopback_length_));
    for (std::size_t i = 0; i < loopback.size(); ++i) store(out, i * stride + 1, pcm16_sample(loopback[i]));
  }
  return out;
}

Pcm16WavReader wav_reader_from_ring_buffers(const audio::SampleBuffer& mic, const audio::SampleBuffer* loopback) {
  if (mic.sample_rate() != SAMPLE_RATE || (loopback != nullptr && loopback->sample_rate() != SAMPLE_RATE)) {
    throw core::ValueError(std::string(kCaptureRate));
  }
  if (loopback == nullptr) return Pcm16WavReader(mic.length(), std::nullopt, buffer_reader(mic));
  return Pcm16WavReader(mic.length(), loopback->length(), buffer_reader(mic), buffer_reader(*loopback));
}

api::AudioBuffer wav_buffer_from_ring_buffers(const audio::SampleBuffer& mic, const audio::SampleBuffer* loopback) {
  const Pcm16WavReader reader = wav_reader_from_ring_buffers(mic, loopback);
  return reader.read(0, static_cast<std::int64_t>(reader.size_bytes()));
}

api::AudioBuffer wav_buffer(std::span<const float> mic, std::optional<std::span<const float>> loopback,
                            int sample_rate) {
  const auto mic_length = static_cast<std::int64_t>(mic.size());
  const Pcm16WavReader reader = loopback ? Pcm16WavReader(mic_length, static_cast<std::int64_t>(loopback->size()),
                                                          span_reader(mic), span_reader(*loopback), sample_rate)
                                         : Pcm16WavReader(mic_length, std::nullopt, span_reader(mic), {}, sample_rate);
  return reader.read(0, static_cast<std::int64_t>(reader.size_bytes()));
}

std::string wav_bytes(std::span<const float> mic, std::optional<std::span<const float>> loopback, int sample_rate) {
  const api::AudioBuffer buffer = wav_buffer(mic, loopback, sample_rate);
  const api::ScrubOnExit scrub(buffer);
  return *buffer;
}

}  // namespace elvarin::transcription

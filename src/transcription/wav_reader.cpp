// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "transcription/wav_reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "audio/journal/encrypted_recording_buffer.h"
#include "core/error.h"
#include "security/zero_buffer.h"

namespace elvarin::transcription {
namespace {

// Presents one or two channels of samples as the bytes of a 16-bit PCM WAV file, encoding the
// requested range on demand so that a recording need not be held whole. A channel source either
// converts floats or passes on a journal's 16-bit samples. read() allocates the result, fill()
// splits the range into header, whole frames and cut frames, and encode_frames() pulls pieces from
// the sources and writes them in order. The functions at the end build such a reader over capture
// buffers or spans, and can read it in full.
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

// Least significant byte first, as RIFF requires: 16 is written as the bytes 16, 0, 0, 0.
void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string wave_header(int channels, int sample_rate, std::uint64_t data_bytes) {
  std::string header;
  header.reserve(WAV_HEADER_BYTES);
  header += "RIFF";
  // The RIFF size leaves out the first eight of the 44 header bytes: 32000 data bytes, one second
  // of 16 kHz mono, give 32036.
  put32(header, static_cast<std::uint32_t>(36 + data_bytes));
  header += "WAVEfmt ";
  put32(header, 16);
  put16(header, 1);
  put16(header, static_cast<std::uint16_t>(channels));
  put32(header, static_cast<std::uint32_t>(sample_rate));
  // Bytes per second: 16000 Hz in two channels gives 64000.
  put32(header, static_cast<std::uint32_t>(sample_rate * channels * 2));
  put16(header, static_cast<std::uint16_t>(channels * 2));
  put16(header, 16);
  header += "data";
  put32(header, static_cast<std::uint32_t>(data_bytes));
  return header;
}

// Reads [start, end) and checks the reader answered that many samples.
audio::Samples read_samples(const SampleReader& reader, std::int64_t start, std::int64_t end) {
  audio::Samples samples = reader(start, end);
  if (static_cast<std::int64_t>(samples.size()) != end - start) throw core::ValueError(std::string(kIncompleteRange));
  return samples;
}

// Captures the span, not the samples, so the memory behind it must outlive the reader. Nothing is
// bounds-checked here; encode_frames() keeps its requests inside the channel's stated length.
SampleReader span_reader(std::span<const float> samples) {
  return [samples](std::int64_t start, std::int64_t end) {
    const auto from = samples.begin() + start;
    return audio::Samples(from, from + (end - start));
  };
}

// Captures the buffer by reference, so the buffer must outlive the reader.
SampleReader buffer_reader(const audio::SampleBuffer& buffer) {
  return [&buffer](std::int64_t start, std::int64_t end) { return buffer.copy_range(start, end); };
}

// -32768 only comes from a journal record; its float copy would read back
// as -1.00003 and be clipped, so it is written as -32767. pcm16_sample gives
// every other 16-bit value back unchanged, which is why journal samples are
// copied, not converted. Values pcm16_sample made never hold -32768.
std::uint16_t clipped(std::uint16_t bits) noexcept { return static_cast<std::uint16_t>(bits + (bits == 0x8000)); }

std::uint16_t load16(const std::uint8_t* in) noexcept { return static_cast<std::uint16_t>(in[0] | (in[1] << 8)); }

void store16(std::uint8_t* out, std::uint16_t bits) noexcept {
  out[0] = static_cast<std::uint8_t>(bits & 0xff);
  out[1] = static_cast<std::uint8_t>(bits >> 8);
}

#if defined(__SSE2__)
__m128i clipped8(__m128i bits) noexcept {
  // The compare yields -1 in each lane that equals 0x8000 and 0 elsewhere, so subtracting it adds
  // one just there: 0x8000 becomes 0x8001, which is -32767.
  return _mm_sub_epi16(bits, _mm_cmpeq_epi16(bits, _mm_set1_epi16(static_cast<short>(0x8000))));
}
#endif

// `count` samples of one channel into the file's frames.
void copy_mono(const std::uint8_t* in, std::size_t count, std::uint8_t* out) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= count; i += 8) {  // x86 is little-endian, as both layouts are
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), clipped8(bits));
  }
#endif
  // Takes what the eight-sample loop leaves, or everything without SSE2: of 19 samples, 16 go
  // through the vector loop and three through here.
  for (; i < count; ++i) store16(out + 2 * i, clipped(load16(in + 2 * i)));
}

// `count` frames of two channels; a null channel is silence.
void interleave(const std::uint8_t* mic, const std::uint8_t* loopback, std::size_t count, std::uint8_t* out) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= count; i += 8) {
    const __m128i a =
        mic != nullptr ? clipped8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mic + 2 * i))) : _mm_setzero_si128();
    const __m128i b = loopback != nullptr
                          ? clipped8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(loopback + 2 * i)))
                          : _mm_setzero_si128();
    // Unpacking pairs the lanes as mic, loopback, mic, loopback: the low halves make frames 0 to 3
    // and the high halves frames 4 to 7, 16 bytes each.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi16(a, b));
  }
#endif
  for (; i < count; ++i) {
    store16(out + 4 * i, mic != nullptr ? clipped(load16(mic + 2 * i)) : 0);
    store16(out + 4 * i + 2, loopback != nullptr ? clipped(load16(loopback + 2 * i)) : 0);
  }
}

}  // namespace

std::int16_t pcm16_sample(float value) noexcept {
  // NaN and both infinities become silence, not full scale. This has to come before the clamp,
  // which would let a NaN through to the integer cast.
  if (!std::isfinite(value)) return 0;
  const double clipped = std::clamp(static_cast<double>(value), -1.0, 1.0);
  // The product is exact in a double; adding and taking away 1.5 * 2^52
  // rounds it half to even in the default rounding mode, without the
  // library call nearbyint costs on baseline x86-64 (two hours of audio
  // are 230 million samples).
  constexpr double kRoundingShift = 6755399441055744.0;
  const double scaled = clipped * INT16_SCALE;
  // With a scale of 32767, 0.5 gives 16383.5, which rounds to the even 16384. The order of the two
  // operations matters: a build allowed to reassociate floating-point math could cancel the shift,
  // and the cast would then truncate.
  return static_cast<std::int16_t>((scaled + kRoundingShift) - kRoundingShift);
}

// The returned source owns the reader. Since read_samples() throws on a wrong count, a piece from
// here covers the whole range asked for.
Pcm16WavReader::ChannelSource Pcm16WavReader::float_source(SampleReader reader) {
  return [reader = std::move(reader)](std::int64_t start, std::int64_t end) {
    const audio::Samples samples = read_samples(reader, start, end);
    PcmPiece piece;
    piece.owned.resize(2 * samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      store16(piece.owned.data() + 2 * i, static_cast<std::uint16_t>(pcm16_sample(samples[i])));
    }
    piece.bytes = piece.owned;  // moving the piece keeps the block where it is
    return piece;
  };
}

Pcm16WavReader::ChannelSource Pcm16WavReader::buffer_source(const audio::SampleBuffer& buffer) {
  // The buffer's dynamic type picks the path: a journal buffer hands out 16-bit samples directly,
  // and any other buffer goes through float copies and pcm16_sample().
  const auto* channel = dynamic_cast<const audio::EncryptedRecordingBuffer*>(&buffer);
  if (channel == nullptr) return float_source(buffer_reader(buffer));
  // Held by shared pointer so that copies of the lambda go on using the same SequentialReader.
  auto reader = std::make_shared<audio::EncryptedRecordingBuffer::SequentialReader>(*channel);
  return [reader](std::int64_t start, std::int64_t end) {
    const std::span<const std::byte> pcm = reader->read(start, end);
    // Fewer samples than asked for are fine, because encode_frames() comes back for the rest; only
    // an empty answer is an error.
    if (pcm.empty()) throw core::ValueError(std::string(kIncompleteRange));
    // The owned block stays empty here, as the bytes are a view of memory the piece does not own.
    // encode_frames() uses up a piece before it asks the same source for another.
    return PcmPiece{{}, std::span(reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size())};
  };
}

// A missing loopback reader is passed on as an empty ChannelSource. Wrapped in float_source() it
// would look present, and the other constructor's check for it would not fire.
Pcm16WavReader::Pcm16WavReader(std::int64_t mic_length, std::optional<std::int64_t> loopback_length, SampleReader mic,
                               SampleReader loopback, int sample_rate)
    : Pcm16WavReader(mic_length, loopback_length, float_source(std::move(mic)),
                     loopback ? float_source(std::move(loopback)) : ChannelSource{}, sample_rate) {}

Pcm16WavReader::Pcm16WavReader(std::int64_t mic_length, std::optional<std::int64_t> loopback_length, ChannelSource mic,
                               ChannelSource loopback, int sample_rate)
    : mic_length_(mic_length),
      loopback_length_(loopback_length),
      mic_(std::move(mic)),
      loopback_(std::move(loopback)),
      channels_(loopback_length ? 2 : 1) {
  // The mic channel must have samples even when loopback has some; a loopback length of zero is
  // accepted and gives a silent second channel.
  if (mic_length <= 0) throw core::ValueError(std::string(kEmptyAudio));
  if (loopback_length && *loopback_length < 0) throw core::ValueError(std::string(kNegativeRemote));
  if (sample_rate <= 0) throw core::ValueError(std::string(kRateNotPositive));
  if (loopback_length && !loopback_) throw core::ValueError(std::string(kRemoteReaderRequired));
  // The longer channel sets the length and the shorter one is filled with silence: 100 mic and 160
  // loopback samples give 160 frames, or 640 data bytes.
  frame_count_ = loopback_length ? std::max(mic_length, *loopback_length) : mic_length;
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(frame_count_) * static_cast<std::uint64_t>(channels_) * 2;
  // Has to precede wave_header(), which casts the sizes to the header's 32-bit fields.
  if (data_bytes > kMaxWavDataBytes) throw core::ValueError(std::string(kWavTooLarge));
  size_bytes_ = WAV_HEADER_BYTES + data_bytes;
  header_ = wave_header(channels_, sample_rate, data_bytes);
}

api::AudioBuffer Pcm16WavReader::read(std::int64_t offset, std::int64_t count) const {
  // With both signs checked first, the unsigned sum cannot wrap. A range that ends exactly at
  // size_bytes_ is valid, and so is an empty one.
  if (offset < 0 || count < 0 || static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(count) > size_bytes_) {
    throw core::ValueError(std::string(kRangeOutside));
  }
  auto out = std::make_shared<std::string>(static_cast<std::size_t>(count), '\0');
  try {
    fill(static_cast<std::uint64_t>(offset), *out);
  } catch (...) {
    // Part of the recording may already be in the buffer when a source throws, so it is scrubbed
    // before the exception goes on.
    api::scrub(out);
    throw;
  }
  return out;
}

void Pcm16WavReader::fill(std::uint64_t offset, std::string& out) const {
  const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  std::size_t written = 0;
  std::uint64_t position = offset;
  if (position < WAV_HEADER_BYTES && !out.empty()) {
    const std::size_t piece = std::min<std::size_t>(out.size(), WAV_HEADER_BYTES - position);
    std::memcpy(out.data(), header_.data() + position, piece);
    written += piece;
    position += piece;
  }
  const auto frame_bytes = static_cast<std::size_t>(channels_) * 2;
  while (written < out.size()) {
    // Cannot wrap: the loop runs only once the position is at or past the end of the header. For a
    // stereo read of 10 bytes at offset 40, the header gives four bytes, frame 0 four more, and
    // the first half of frame 1 the last two.
    const std::uint64_t data_position = position - WAV_HEADER_BYTES;
    const auto frame = static_cast<std::int64_t>(data_position / frame_bytes);
    const auto inside = static_cast<std::size_t>(data_position % frame_bytes);
    const std::size_t missing = out.size() - written;
    std::size_t piece = 0;
    if (inside == 0 && missing >= frame_bytes) {
      const auto whole = static_cast<std::int64_t>(missing / frame_bytes);
      // Stops at the last frame and takes at most WAV_BLOCK_FRAMES a round, which bounds the range
      // a source is asked for at once.
      const std::int64_t end = std::min({frame_count_, frame + whole, frame + WAV_BLOCK_FRAMES});
      if (end > frame) {
        piece = static_cast<std::size_t>(end - frame) * frame_bytes;
        encode_frames(frame, end, bytes.subspan(written, piece));
      }
    } else if (frame < frame_count_) {
      // A frame the range cuts is encoded aside and copied in part.
      std::array<std::uint8_t, 4> aside{};
      try {
        // The four bytes fit the largest frame, two channels of two bytes; mono uses the first
        // two.
        encode_frames(frame, frame + 1, std::span(aside).first(frame_bytes));
      } catch (...) {
        security::zero_buffer(aside);
        throw;
      }
      // A stereo read that starts at data byte 6 lands in frame 1 with `inside` at 2, so it copies
      // that frame's two loopback bytes and goes on at frame 2.
      piece = std::min(frame_bytes - inside, missing);
      std::memcpy(bytes.data() + written, aside.data() + inside, piece);
      security::zero_buffer(aside);
    }
    // No progress means the position is past the last frame, and without the throw the loop would
    // never end.
    if (piece == 0) throw core::ValueError(std::string(kIncompleteRange));
    written += piece;
    position += piece;
  }
}

api::ReadChunk Pcm16WavReader::chunk_reader() const {
  // Captures `this`, so the returned function is valid only while this object lives and is not
  // moved elsewhere.
  return [this](std::uint64_t offset, std::size_t count) {
    return read(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(count));
  };
}

void Pcm16WavReader::encode_frames(std::int64_t start, std::int64_t end, std::span<std::uint8_t> out) const {
  // An empty range is refused too, which is why fill() calls this only when the end lies past the
  // frame.
  if (start < 0 || end <= start || end > frame_count_) throw core::ValueError(std::string(kFrameRangeInvalid));
  // The next piece of a channel, checked: at least one sample, none past `until`.
  const auto take = [](const ChannelSource& source, std::int64_t at, std::int64_t until) {
    PcmPiece piece = source(at, until);
    const auto count = static_cast<std::int64_t>(piece.bytes.size() / 2);
    // An empty piece would keep the loops from advancing, and one that is too long would make the
    // mono copy write past `out`.
    if (count == 0 || count > until - at) throw core::ValueError(std::string(kIncompleteRange));
    return piece;
  };
  if (channels_ == 1) {
    for (std::int64_t at = start; at < end;) {
      const PcmPiece piece = take(mic_, at, end);
      const std::size_t count = piece.bytes.size() / 2;
      copy_mono(piece.bytes.data(), count, out.data() + 2 * static_cast<std::size_t>(at - start));
      at += static_cast<std::int64_t>(count);
    }
    return;
  }
  if (!loopback_ || !loopback_length_) throw core::ValueError(std::string(kRemoteMissing));
  // Each channel comes a piece at a time (a journal's a record at a time);
  // frames are written while both pieces last, and past its end a channel
  // is silence.
  const std::int64_t mic_end = std::min(end, mic_length_);
  // Either end may lie before `start`; that channel is then silent for the whole range and its
  // source is not asked.
  const std::int64_t loopback_end = std::min(end, *loopback_length_);
  PcmPiece mic;
  PcmPiece loopback;
  for (std::int64_t at = start; at < end;) {
    const bool with_mic = at < mic_end;
    const bool with_loopback = at < loopback_end;
    // A channel is asked again only once its piece is used up, because the two may break at
    // different places. With mic pieces of 100 and 60 samples against one loopback piece of 160,
    // the rounds write 100 and then 60 frames.
    if (with_mic && mic.bytes.empty()) mic = take(mic_, at, mic_end);
    if (with_loopback && loopback.bytes.empty()) loopback = take(loopback_, at, loopback_end);
    // Begins with all the frames left and is cut to the shorter piece in hand. As no piece reaches
    // past its channel's end, a round never straddles the point where a channel falls silent.
    std::size_t count = static_cast<std::size_t>(end - at);
    if (with_mic) count = std::min(count, mic.bytes.size() / 2);
    if (with_loopback) count = std::min(count, loopback.bytes.size() / 2);
    interleave(with_mic ? mic.bytes.data() : nullptr, with_loopback ? loopback.bytes.data() : nullptr, count,
               out.data() + 4 * static_cast<std::size_t>(at - start));
    // Moves only the view forward; a block the piece owns stays in place until the next piece
    // replaces it.
    if (with_mic) mic.bytes = mic.bytes.subspan(2 * count);
    if (with_loopback) loopback.bytes = loopback.bytes.subspan(2 * count);
    at += static_cast<std::int64_t>(count);
  }
}

Pcm16WavReader wav_reader_from_ring_buffers(const audio::SampleBuffer& mic, const audio::SampleBuffer* loopback) {
  // Nothing here resamples, so a capture at another rate is refused; it would otherwise play at
  // the wrong speed.
  if (mic.sample_rate() != SAMPLE_RATE || (loopback != nullptr && loopback->sample_rate() != SAMPLE_RATE)) {
    throw core::ValueError(std::string(kCaptureRate));
  }
  // A null loopback gives a mono file, whereas a loopback buffer without samples still gives a
  // stereo one.
  if (loopback == nullptr) {
    return Pcm16WavReader(mic.length(), std::nullopt, Pcm16WavReader::buffer_source(mic), {}, SAMPLE_RATE);
  }
  return Pcm16WavReader(mic.length(), loopback->length(), Pcm16WavReader::buffer_source(mic),
                        Pcm16WavReader::buffer_source(*loopback), SAMPLE_RATE);
}

api::AudioBuffer wav_buffer_from_ring_buffers(const audio::SampleBuffer& mic, const audio::SampleBuffer* loopback) {
  const Pcm16WavReader reader = wav_reader_from_ring_buffers(mic, loopback);
  return reader.read(0, static_cast<std::int64_t>(reader.size_bytes()));
}

api::AudioBuffer wav_buffer(std::span<const float> mic, std::optional<std::span<const float>> loopback,
                            int sample_rate) {
  const auto mic_length = static_cast<std::int64_t>(mic.size());
  // The spans need to last only for this call, since the reader over them is local and is read in
  // full before the return.
  const Pcm16WavReader reader = loopback ? Pcm16WavReader(mic_length, static_cast<std::int64_t>(loopback->size()),
                                                          span_reader(mic), span_reader(*loopback), sample_rate)
                                         : Pcm16WavReader(mic_length, std::nullopt, span_reader(mic), {}, sample_rate);
  return reader.read(0, static_cast<std::int64_t>(reader.size_bytes()));
}

std::string wav_bytes(std::span<const float> mic, std::optional<std::span<const float>> loopback, int sample_rate) {
  const api::AudioBuffer buffer = wav_buffer(mic, loopback, sample_rate);
  // Runs after the return value has been copied out of the buffer, so the caller's string is the
  // copy that remains.
  const api::ScrubOnExit scrub(buffer);
  return *buffer;
}

}  // namespace elvarin::transcription

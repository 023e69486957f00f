// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "ask/note_sample_extraction.h"
#include "ask/note_sample_readers.h"
#include "core/unicode.h"

namespace elvarin::ask::detail {
namespace {

constexpr std::string_view kNotParsed = "The MSG message could not be parsed.";
constexpr std::string_view kRtfOnly = "The MSG message contains only an unsupported RTF body.";
constexpr std::string_view kNoBody = "The MSG message has no usable body.";

constexpr const char* kSubjectUnicode = "__substg1.0_0037001F";
constexpr const char* kSubject8Bit = "__substg1.0_0037001E";
constexpr const char* kBodyUnicode = "__substg1.0_1000001F";
constexpr const char* kBody8Bit = "__substg1.0_1000001E";
constexpr const char* kHtmlBody = "__substg1.0_10130102";
constexpr const char* kRtfBody = "__substg1.0_10090102";
constexpr const char* kProperties = "__properties_version1.0";

constexpr std::uint32_t kInternetCodePageTag = 0x3FDE0003;
constexpr std::uint32_t kMessageCodePageTag = 0x3FFD0003;
constexpr std::size_t kPropertyHeaderBytes = 32;
constexpr std::size_t kPropertyEntryBytes = 16;

[[noreturn]] void damaged() { throw UnsupportedDocumentError(std::string(kNotParsed)); }

struct GObjectUnref {
  void operator()(void* object) const noexcept { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, GObjectUnref>;

enum class Codec { kCp1252, kUtf8, kUtf16le };

std::string_view codec_name(Codec codec) {
  switch (codec) {
    case Codec::kCp1252:
      return "cp1252";
    case Codec::kUtf8:
      return "utf-8";
    case Codec::kUtf16le:
      return "utf-16-le";
  }
  return "cp1252";
}

std::uint32_t little_endian_32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

class Message {
 public:
  explicit Message(GsfInfile* root) : root_(root) {}

  bool has(const char* name) const {
    Owned<GsfInput> child(gsf_infile_child_by_name(root_, name));
    return child != nullptr;
  }

  // The stream's bytes; none when the message has no such stream.
  std::optional<std::string> stream(const char* name) const {
    Owned<GsfInput> child(gsf_infile_child_by_name(root_, name));
    if (!child) return std::nullopt;
    const gsf_off_t size = gsf_input_size(child.get());
    if (size < 0 || size > MAX_FILE_BYTES) damaged();
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0 &&
        gsf_input_read(child.get(), static_cast<size_t>(size), reinterpret_cast<guint8*>(bytes.data())) == nullptr) {
      damaged();
    }
    return bytes;
  }

  // Decoded, trailing NULs removed; none when the stream is absent.
  std::optional<std::u32string> text(const char* name, std::optional<Codec> fixed = std::nullopt) {
    std::optional<std::string> bytes = stream(name);
    if (!bytes) return std::nullopt;
    const Codec codec = fixed ? *fixed : message_codec();
    std::optional<std::u32string> decoded;
    switch (codec) {
      case Codec::kCp1252:
        decoded = decode_cp1252(*bytes);
        break;
      case Codec::kUtf8:
        decoded = decode_utf8(*bytes);
        break;
      case Codec::kUtf16le:
        decoded = decode_utf16le(*bytes);
        break;
    }
    if (!decoded) {
      throw UnsupportedDocumentError("The MSG message could not be decoded using " + std::string(codec_name(codec)) +
                                     ".");
    }
    while (!decoded->empty() && decoded->back() == U'\0') decoded->pop_back();
    return decoded;
  }

 private:
  // Chosen once, and only when an 8-bit stream is decoded.
  Codec message_codec() {
    if (codec_) return *codec_;
    std::optional<std::uint32_t> internet;
    std::optional<std::uint32_t> message;
    if (std::optional<std::string> properties = stream(kProperties)) {
      for (std::size_t at = kPropertyHeaderBytes; at + kPropertyEntryBytes <= properties->size();
           at += kPropertyEntryBytes) {
        const std::uint32_t tag = little_endian_32(*properties, at);
        if (tag == kInternetCodePageTag) internet = little_endian_32(*properties, at + 8);
        if (tag == kMessageCodePageTag) message = little_endian_32(*properties, at + 8);
      }
    }
    const std::uint32_t code_page = internet ? *internet : message ? *message : 1252;
    switch (code_page) {
      case 1252:
        codec_ = Codec::kCp1252;
        break;
      case 65001:
        codec_ = Codec::kUtf8;
        break;
      case 1200:
        codec_ = Codec::kUtf16le;
        break;
      default:
        throw UnsupportedDocumentError("The MSG message declares unsupported encoding " + std::to_string(code_page) +
                                       ".");
    }
    return *codec_;
  }

  GsfInfile* root_;
  std::optional<Codec> codec_;
};

// Runs of CR, LF and tab become one blank; then stripped.
std::u32string subject_line(std::u32string_view subject) {
  std::u32string line;
  bool in_run = false;
  for (const char32_t c : subject) {
    if (c == U'\r' || c == U'\n' || c == U'\t') {
      if (!in_run) line.push_back(U' ');
      in_run = true;
    } else {
      line.push_back(c);
      in_run = false;
    }
  }
  return std::u32string(strip(line));
}

ReadText read_message(Message& message) {
  std::u32string subject;
  if (auto unicode = message.text(kSubjectUnicode, Codec::kUtf16le)) {
    subject = std::move(*unicode);
  } else if (auto eight_bit = message.text(kSubject8Bit)) {
    subject = std::move(*eight_bit);
  }
  std::u32string body;
  if (auto unicode = message.text(kBodyUnicode, Codec::kUtf16le)) {
    body = std::move(*unicode);
  } else if (auto eight_bit = message.text(kBody8Bit)) {
    body = std::move(*eight_bit);
  }
  bool html_truncated = false;
  if (is_blank(body)) {
    if (auto html = message.text(kHtmlBody)) {
      HtmlText converted = html_to_text(*html, MAX_DOCUMENT_CHARS);
      body = std::move(converted.text);
      html_truncated = converted.truncated;
    }
  }
  if (is_blank(body)) {
    throw UnsupportedDocumentError(std::string(message.has(kRtfBody) ? kRtfOnly : kNoBody));
  }
  const std::u32string line = subject_line(subject);
  std::u32string combined = line.empty() ? std::u32string() : U"Subject: " + line + U"\n\n";
  combined += strip(body);
  ReadText result;
  result.truncated = html_truncated || combined.size() > MAX_DOCUMENT_CHARS;
  if (combined.size() > MAX_DOCUMENT_CHARS) combined.resize(MAX_DOCUMENT_CHARS);
  result.text = core::unicode::encode(combined);
  return result;
}

}  // namespace

ReadText read_msg(std::string_view bytes) {
  silence_parser_diagnostics();
  // The memory input borrows the bytes, which outlive it here.
  Owned<GsfInput> input(
      gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()), static_cast<gsf_off_t>(bytes.size()), FALSE));
  if (!input) damaged();
  GError* error = nullptr;
  Owned<GsfInfile> root(gsf_infile_msole_new(input.get(), &error));
  if (error != nullptr) g_error_free(error);
  if (!root) damaged();
  Message message(root.get());
  return read_message(message);
}

}  // namespace elvarin::ask::detail

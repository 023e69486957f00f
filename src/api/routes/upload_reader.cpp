// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/upload_reader.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "core/error.h"
#include "security/zero_buffer.h"

namespace elvarin::api {
namespace {

struct DigestContext {
  struct Free {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};

  DigestContext() {
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
      throw core::RuntimeError("SHA-256 is unavailable.");
    }
  }
  void update(std::string_view bytes) {
    if (EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) {
      throw core::RuntimeError("SHA-256 is unavailable.");
    }
  }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) throw core::RuntimeError("SHA-256 is unavailable.");
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) fmt::format_to(std::back_inserter(out), "{:02x}", digest[i]);
    return out;
  }
};

}  // namespace

void scrub(const AudioBuffer& buffer) noexcept {
  if (buffer) security::zero_buffer(*buffer);
}

AudioBuffer read_exact(const ReadChunk& read_chunk, std::uint64_t offset, std::size_t count) {
  AudioBuffer buffer = read_chunk(offset, count);
  if (!buffer) throw core::TypeError(std::string(kReadChunkNotScrubbable));
  if (buffer->size() != count) {
    const std::size_t received = buffer->size();
    scrub(buffer);
    throw core::ValueError(fmt::format("read_chunk returned {} bytes; expected {}.", received, count));
  }
  return buffer;
}

std::string digest_reader(const ReadChunk& read_chunk, std::uint64_t size, std::size_t block_size) {
  DigestContext digest;
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, size - offset));
    const AudioBuffer block = read_exact(read_chunk, offset, count);
    const ScrubOnExit scrub_block(block);
    digest.update(*block);
    offset += count;
  }
  return digest.hex();
}

ReadChunk payload_reader(std::string_view payload) {
  return [payload](std::uint64_t offset, std::size_t count) {
    const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(offset, payload.size()));
    return std::make_shared<std::string>(payload.substr(start, count));
  };
}

}  // namespace elvarin::api

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/journal_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "audio/journal/journal_format.h"
#include "core/error.h"

namespace elvarin::audio {
namespace {

// Seals and opens payloads with AES-256-GCM through OpenSSL, laid out as ciphertext followed by
// the tag. JournalCipher builds a context for each call, so concurrent calls share just the key
// and the fetched algorithm, while JournalSealer and JournalOpener hold one keyed context and
// change the nonce per record. Those two raise broken_ before touching the context and lower it
// after the last step, so an exception in between leaves the object refusing further work. Nonces
// come from the caller, who must not repeat one under the same key when sealing.
struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

Context new_context() {
  Context context(EVP_CIPHER_CTX_new());
  if (!context) throw core::RuntimeError("The cipher could not be initialised.");
  return context;
}

// Fetched once: an implicit fetch on every initialisation costs more than
// sealing a small record.
const EVP_CIPHER* aes_256_gcm() {
  // Initialisation of a local static is thread-safe and runs once, and the handle is kept until
  // the process ends. A failed fetch is remembered too, so later calls throw again without
  // retrying.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) throw core::RuntimeError("The cipher could not be initialised.");
  return cipher;
}

void require_ok(int result) {
  // OpenSSL reports success as exactly 1. Failures may be 0 or negative, so a plain truth test
  // would let some through.
  if (result != 1) throw core::RuntimeError("The cipher failed.");
}

int int_size(std::size_t size) {
  // EVP lengths are int, and an unchecked narrowing could turn a large size into a negative or
  // shortened one.
  if (size > static_cast<std::size_t>(INT_MAX)) throw core::ValueError("The payload is too large to encrypt.");
  return static_cast<int>(size);
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
const unsigned char* bytes_of(std::span<const std::byte> bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

}  // namespace

JournalCipher::JournalCipher(std::span<const std::byte> key) {
  if (key.size() != kKeyBytes) throw core::ValueError("AES-256-GCM needs a 32-byte key.");
  key_ = security::SecureBytes::copy_of(key);
}

std::vector<std::byte> JournalCipher::seal(std::span<const std::byte> nonce, std::string_view associated_data,
                                           std::span<const std::byte> plaintext) const {
  if (nonce.size() != kNonceBytes) throw core::ValueError("AES-256-GCM needs a 12-byte nonce.");
  Context context = new_context();
  require_ok(EVP_EncryptInit_ex(context.get(), aes_256_gcm(), nullptr, bytes_of(key_.bytes()), bytes_of(nonce)));
  int written = 0;
  // A null output pointer tells EVP that the input is associated data, which is authenticated but
  // not encrypted. It has to go in before any plaintext.
  if (!associated_data.empty()) {
    require_ok(EVP_EncryptUpdate(context.get(), nullptr, &written, bytes_of(associated_data),
                                 int_size(associated_data.size())));
  }
  // The ciphertext is as long as the plaintext, so 100 bytes of input give 116 bytes, with the tag
  // starting at offset 100.
  std::vector<std::byte> out(plaintext.size() + kTagBytes);
  auto* cursor = reinterpret_cast<unsigned char*>(out.data());
  require_ok(EVP_EncryptUpdate(context.get(), cursor, &written, bytes_of(plaintext), int_size(plaintext.size())));
  int tail = 0;
  // GCM has no bytes left to emit here, but this call completes the tag, which can be read only
  // afterwards.
  require_ok(EVP_EncryptFinal_ex(context.get(), cursor + written, &tail));
  require_ok(
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), cursor + plaintext.size()));
  return out;
}

std::optional<security::SecureBytes> JournalCipher::open(std::span<const std::byte> nonce,
                                                         std::string_view associated_data,
                                                         std::span<const std::byte> sealed) const {
  // Unlike seal, a wrong nonce size is answered with none and not an exception. The length test
  // also keeps the subtraction below from wrapping around.
  if (nonce.size() != kNonceBytes || sealed.size() < kTagBytes) return std::nullopt;
  const std::size_t body = sealed.size() - kTagBytes;
  Context context = new_context();
  require_ok(EVP_DecryptInit_ex(context.get(), aes_256_gcm(), nullptr, bytes_of(key_.bytes()), bytes_of(nonce)));
  int written = 0;
  if (!associated_data.empty()) {
    require_ok(EVP_DecryptUpdate(context.get(), nullptr, &written, bytes_of(associated_data),
                                 int_size(associated_data.size())));
  }
  // The bytes decrypted here are not authenticated until the final call, so they stay in a
  // SecureBytes that is dropped if the tag does not match.
  security::SecureBytes plain(static_cast<std::int64_t>(body));
  auto* cursor = reinterpret_cast<unsigned char*>(plain.data());
  require_ok(EVP_DecryptUpdate(context.get(), cursor, &written, bytes_of(sealed), int_size(body)));
  // The tag is only read; OpenSSL's interface takes it as writable.
  unsigned char tag[kTagBytes];
  std::copy_n(bytes_of(sealed) + body, kTagBytes, tag);
  require_ok(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag));
  int tail = 0;
  // A mismatch is an expected answer, hence no require_ok. It does not tell a wrong key from a
  // wrong nonce, other associated data or altered bytes.
  if (EVP_DecryptFinal_ex(context.get(), cursor + written, &tail) != 1) return std::nullopt;
  return plain;
}

// The sealer expands the key into its own context and keeps no reference to key_, so it may
// outlive this cipher.
JournalSealer JournalCipher::sealer() const { return JournalSealer(key_.bytes()); }

JournalOpener JournalCipher::opener() const { return JournalOpener(key_.bytes()); }

struct JournalSealer::Context {
  // The type is spelled out because inside this struct the name Context means the struct itself
  // and not the file's alias.
  std::unique_ptr<EVP_CIPHER_CTX, ContextFree> handle = new_context();
};

JournalSealer::JournalSealer(std::span<const std::byte> key) : context_(std::make_unique<Context>()) {
  if (key.size() != kKeyBytes) throw core::ValueError("AES-256-GCM needs a 32-byte key.");
  // The null nonce leaves the context keyed but not ready to encrypt; begin supplies a nonce for
  // each record.
  require_ok(EVP_EncryptInit_ex(context_->handle.get(), aes_256_gcm(), nullptr, bytes_of(key), nullptr));
}

JournalSealer::~JournalSealer() = default;
// The source is left with a null context_, which usable turns into an exception instead of a null
// dereference.
JournalSealer::JournalSealer(JournalSealer&& other) noexcept = default;

JournalSealer::Context& JournalSealer::usable(bool in_record) {
  // One test covers a moved-from sealer, an earlier failure and calls out of order, such as update
  // before begin or a second begin before finish.
  if (!context_ || broken_ || in_record_ != in_record) throw core::RuntimeError("The cipher failed.");
  return *context_;
}

void JournalSealer::seal_into(std::span<const std::byte> nonce, std::string_view associated_data,
                              std::span<const std::byte> plaintext, std::span<std::byte> out) {
  // Checked before begin, so a wrong buffer size throws while the sealer is still between records
  // and can be used again.
  if (out.size() != plaintext.size() + kTagBytes) throw core::ValueError("The sealed buffer has the wrong size.");
  begin(nonce, associated_data);
  update(plaintext, out.first(plaintext.size()));
  finish(out.subspan(plaintext.size()));
}

void JournalSealer::begin(std::span<const std::byte> nonce, std::string_view associated_data) {
  if (nonce.size() != kNonceBytes) throw core::ValueError("AES-256-GCM needs a 12-byte nonce.");
  EVP_CIPHER_CTX* context = usable(false).handle.get();
  // The nonce and state checks come before this flag, so failing them leaves the sealer as it was.
  // From here on a throw is permanent, including the one from int_size for oversized associated
  // data.
  broken_ = true;
  // Only the nonce changes: the key schedule set up at construction stays.
  require_ok(EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, bytes_of(nonce)));
  int written = 0;
  if (!associated_data.empty()) {
    require_ok(
        EVP_EncryptUpdate(context, nullptr, &written, bytes_of(associated_data), int_size(associated_data.size())));
  }
  broken_ = false;
  in_record_ = true;
}

void JournalSealer::update(std::span<const std::byte> plaintext, std::span<std::byte> out) {
  // A size mismatch leaves the record open and the sealer unbroken, so the caller may repeat the
  // call with a matching buffer.
  if (out.size() != plaintext.size()) throw core::ValueError("The sealed buffer has the wrong size.");
  EVP_CIPHER_CTX* context = usable(true).handle.get();
  // An empty span may have a null data pointer, which EVP would take as a sign of associated data.
  // The state is tested first, so an empty piece outside a record still throws.
  if (plaintext.empty()) return;
  broken_ = true;
  int written = 0;
  require_ok(EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written, bytes_of(plaintext),
                               int_size(plaintext.size())));
  // GCM is a stream mode: each piece comes out whole.
  if (static_cast<std::size_t>(written) != plaintext.size()) throw core::RuntimeError("The cipher failed.");
  broken_ = false;
}

void JournalSealer::finish(std::span<std::byte> tag) {
  if (tag.size() != kTagBytes) throw core::ValueError("The sealed buffer has the wrong size.");
  EVP_CIPHER_CTX* context = usable(true).handle.get();
  broken_ = true;
  // The final call wants an output pointer although GCM writes nothing to it.
  unsigned char none[kTagBytes];
  int tail = 0;
  require_ok(EVP_EncryptFinal_ex(context, none, &tail));
  require_ok(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                                 reinterpret_cast<unsigned char*>(tag.data())));
  broken_ = false;
  // The context stays keyed, so the next record can begin at once with a new nonce.
  in_record_ = false;
}

struct JournalOpener::Context {
  std::unique_ptr<EVP_CIPHER_CTX, ContextFree> handle = new_context();
};

JournalOpener::JournalOpener(std::span<const std::byte> key) : context_(std::make_unique<Context>()) {
  if (key.size() != kKeyBytes) throw core::ValueError("AES-256-GCM needs a 32-byte key.");
  require_ok(EVP_DecryptInit_ex(context_->handle.get(), aes_256_gcm(), nullptr, bytes_of(key), nullptr));
}

JournalOpener::~JournalOpener() = default;
JournalOpener::JournalOpener(JournalOpener&& other) noexcept = default;

bool JournalOpener::verify(std::span<const std::byte> nonce, std::string_view associated_data,
                           std::span<const std::byte> sealed, std::span<std::byte> scratch) {
  // An empty scratch would make each piece in decrypt zero bytes long, and its loop would never
  // advance.
  if (scratch.empty()) throw core::RuntimeError("The cipher failed.");
  return decrypt(nonce, associated_data, sealed, scratch, true);
}

std::optional<security::SecureBytes> JournalOpener::open(std::span<const std::byte> nonce,
                                                         std::string_view associated_data,
                                                         std::span<const std::byte> sealed) {
  if (sealed.size() < kTagBytes) return std::nullopt;
  // Sized to exactly the ciphertext length, as decrypt needs when it is not working in pieces. A
  // payload of just a tag gives an empty plaintext.
  security::SecureBytes plain(static_cast<std::int64_t>(sealed.size() - kTagBytes));
  if (!decrypt(nonce, associated_data, sealed, plain.bytes(), false)) return std::nullopt;
  return plain;
}

bool JournalOpener::decrypt(std::span<const std::byte> nonce, std::string_view associated_data,
                            std::span<const std::byte> sealed, std::span<std::byte> out, bool in_pieces) {
  if (!context_ || broken_) throw core::RuntimeError("The cipher failed.");
  // Malformed input is answered before broken_ is raised, so the opener stays usable for the next
  // record.
  if (nonce.size() != kNonceBytes || sealed.size() < kTagBytes) return false;
  EVP_CIPHER_CTX* context = context_->handle.get();
  broken_ = true;
  // Only the nonce changes: the key schedule set up at construction stays.
  require_ok(EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, bytes_of(nonce)));
  int written = 0;
  if (!associated_data.empty()) {
    require_ok(
        EVP_DecryptUpdate(context, nullptr, &written, bytes_of(associated_data), int_size(associated_data.size())));
  }
  const std::size_t body = sealed.size() - kTagBytes;
  auto* cursor = reinterpret_cast<unsigned char*>(out.data());
  // For a 100-byte body and a 64-byte scratch, the pieces are 64 and 36 bytes, both written at the
  // start of the scratch. With a 100-byte output and in_pieces false, one pass covers it all. An
  // empty body skips the loop and goes straight to the tag.
  for (std::size_t at = 0; at < body;) {
    // In pieces the output is reused for each; otherwise it holds it all.
    const std::size_t n = std::min(out.size() - (in_pieces ? 0 : at), body - at);
    require_ok(
        EVP_DecryptUpdate(context, in_pieces ? cursor : cursor + at, &written, bytes_of(sealed) + at, int_size(n)));
    // GCM is a stream mode: each piece comes out whole.
    if (static_cast<std::size_t>(written) != n) throw core::RuntimeError("The cipher failed.");
    at += n;
  }
  // The tag is only read; OpenSSL's interface takes it as writable.
  unsigned char tag[kTagBytes];
  std::copy_n(bytes_of(sealed) + body, kTagBytes, tag);
  require_ok(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag));
  int tail = 0;
  unsigned char none[kTagBytes];
  // A tag mismatch is a result and not a failed call, so broken_ is lowered either way and later
  // records can still be opened. Whatever was written to the output before this point must not be
  // used if the answer is false.
  const bool authentic = EVP_DecryptFinal_ex(context, none, &tail) == 1;
  broken_ = false;
  return authentic;
}

void fill_random(std::span<std::byte> out) {
  // An empty buffer succeeds without drawing anything. Throwing on failure keeps a caller from
  // taking an unfilled buffer for a random one.
  if (!out.empty() && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int_size(out.size())) != 1) {
    throw core::RuntimeError("The random source failed.");
  }
}

}  // namespace elvarin::audio

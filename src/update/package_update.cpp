// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/package_update.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/files.h"
#include "core/sha256.h"
#include "crypto/ed25519.h"
#include "update/stage_installer.h"
#include "update/update_error.h"
#include "update/update_http.h"

namespace elvarin::update {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

void remove_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    core::raise_os_error("The update file could not be removed.", errno);
  }
}

void remove_quietly(const std::filesystem::path& file) noexcept { (void)::unlink(file.c_str()); }

[[noreturn]] void publisher_mismatch() { throw UpdateError(std::string(kPublisherMismatch)); }

// Keeps at most kPackageSignatureBytes of the signature; more is not one.
class SignatureHandler final : public net::ResponseHandler {
 public:
  net::BodyDecision on_head(const net::ResponseHead& head) override {
    if (head.status != 200 || !is_identity_encoded(head)) publisher_mismatch();
    return net::BodyDecision::kContinue;
  }
  net::BodyDecision on_body(std::string_view piece) override {
    if (piece.size() > kPackageSignatureBytes - received_.size()) publisher_mismatch();
    received_.append(piece);
    return net::BodyDecision::kContinue;
  }
  const std::string& received() const noexcept { return received_; }

 private:
  std::string received_;
};

void download_signature(const UpdateManifest& manifest, const std::filesystem::path& file,
                        net::HttpTransport* transport) {
  SignatureHandler handler;
  {
    TransportLease lease(transport);
    lease.transport().send(update_get(package_signature_url(manifest.url), kInstallerTimeout), handler);
  }
  if (handler.received().size() != kPackageSignatureBytes) publisher_mismatch();
  Descriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) core::raise_os_error("The update file could not be created.", errno);
  core::write_all(out.get(), handler.received());
  if (::fsync(out.get()) != 0) core::raise_os_error("The update file could not be written.", errno);
}

// The signature beside the package, exactly kPackageSignatureBytes long.
std::string read_signature(const std::filesystem::path& file) {
  Descriptor in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) publisher_mismatch();
  std::string signature(kPackageSignatureBytes + 1, '\0');
  std::size_t got = 0;
  while (got < signature.size()) {
    const ssize_t n = ::read(in.get(), signature.data() + got, signature.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) core::raise_os_error("The update file could not be read.", errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != kPackageSignatureBytes) publisher_mismatch();
  signature.resize(got);
  return signature;
}

// Copies at most limit bytes of `from` into `to`; returns how many.
std::int64_t copy_bounded(int from, int to, std::int64_t limit) {
  std::vector<char> buffer(kInstallerChunkBytes);
  std::int64_t total = 0;
  while (total < limit) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) core::raise_os_error("The update file could not be read.", errno);
    if (got == 0) break;
    core::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    total += got;
  }
  return total;
}

// Checks the sealed copy as it now stands, read through its own mapping.
void verify_sealed(int sealed, std::int64_t size, const UpdateManifest& manifest, std::string_view signature,
                   std::string_view publisher_key) {
  if (size != manifest.size_bytes) throw UpdateError(std::string(kSizeMismatch));
  void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, sealed, 0);
  if (mapped == MAP_FAILED) core::raise_os_error("The update file could not be read.", errno);
  const std::span<const std::byte> contents(static_cast<const std::byte*>(mapped), static_cast<std::size_t>(size));
  const bool digest_matches = core::sha256_hex(contents) == manifest.sha256;
  const bool signed_by_publisher =
      digest_matches && publisher_key_usable(publisher_key) &&
      crypto::ed25519_verify(std::as_bytes(std::span(publisher_key)), contents, std::as_bytes(std::span(signature)));
  ::munmap(mapped, static_cast<std::size_t>(size));
  if (!digest_matches) throw UpdateError(std::string(kDigestMismatch));
  if (!signed_by_publisher) publisher_mismatch();
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

VerifiedPackage::~VerifiedPackage() {
  if (fd_ >= 0) ::close(fd_);
}

std::string package_file_name(const UpdateManifest& manifest) { return "elvarin_" + manifest.version + ".deb"; }
std::string package_partial_file_name(const UpdateManifest& manifest) {
  return "elvarin_" + manifest.version + ".download";
}
std::string package_signature_file_name(const UpdateManifest& manifest) { return package_file_name(manifest) + ".sig"; }

std::string package_signature_url(std::string_view package_url) {
  const auto query = package_url.find('?');
  if (query == std::string_view::npos) return std::string(package_url) + ".sig";
  return std::string(package_url.substr(0, query)) + ".sig" + std::string(package_url.substr(query));
}

std::string publisher_key_from_hex(std::string_view hex) {
  if (hex.size() != 2 * kPublisherKeyBytes) return {};
  std::string key;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    key.push_back(static_cast<char>(high * 16 + low));
  }
  return key;
}

bool publisher_key_usable(std::string_view publisher_key) noexcept {
  return publisher_key.size() == kPublisherKeyBytes;
}

std::filesystem::path stage_package(const UpdateManifest& manifest, const std::filesystem::path& updates_folder,
                                    std::string_view publisher_key, net::HttpTransport* transport) {
  if (!publisher_key_usable(publisher_key)) throw UpdateError(std::string(kRunningBuildUnsigned));
  const auto partial = updates_folder / package_partial_file_name(manifest);
  const auto package = updates_folder / package_file_name(manifest);
  const auto signature = updates_folder / package_signature_file_name(manifest);
  core::ensure_private_directory(updates_folder);
  remove_file(partial);
  remove_file(package);
  remove_file(signature);
  try {
    download_verified(manifest, partial, transport);
    download_signature(manifest, signature, transport);
    if (::rename(partial.c_str(), package.c_str()) != 0) {
      core::raise_os_error("The update file could not be renamed.", errno);
    }
    (void)open_verified_package(manifest, package, publisher_key);
    return package;
  } catch (...) {
    remove_quietly(partial);
    remove_quietly(package);
    remove_quietly(signature);
    throw;
  }
}

VerifiedPackage open_verified_package(const UpdateManifest& manifest, const std::filesystem::path& package,
                                      std::string_view publisher_key) {
  Descriptor file(::open(package.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) throw UpdateError(std::string(kPackageUnavailable));
  auto signature_file = package;
  signature_file += ".sig";
  try {
    if (!publisher_key_usable(publisher_key)) throw UpdateError(std::string(kRunningBuildUnsigned));
    const std::string signature = read_signature(signature_file);
    Descriptor sealed(::memfd_create("elvarin-update", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (sealed.get() < 0) core::raise_os_error("The update file could not be read.", errno);
    const std::int64_t copied = copy_bounded(file.get(), sealed.get(), manifest.size_bytes + 1);
    // Sealed before the checks, so the bytes checked are the bytes installed.
    if (::fcntl(sealed.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
      core::raise_os_error("The update file could not be read.", errno);
    }
    verify_sealed(sealed.get(), copied, manifest, signature, publisher_key);
    return VerifiedPackage(sealed.release());
  } catch (...) {
    remove_quietly(package);
    remove_quietly(signature_file);
    throw;
  }
}

}  // namespace elvarin::update

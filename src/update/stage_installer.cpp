// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/stage_installer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/sha256.h"
#include "update/update_error.h"
#include "update/update_http.h"

namespace elvarin::update {
namespace {

// Removes a file if it is there; a missing one is not a failure.
void remove_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    core::raise_os_error("The update file could not be removed.", errno);
  }
}

// Ignores the result and cannot throw, so a catch block can clean up and still rethrow the failure
// it caught.
void remove_quietly(const std::filesystem::path& file) noexcept { (void)::unlink(file.c_str()); }

// Owns one descriptor and closes it at the end of the scope. It also accepts the negative result
// of a failed open, so callers test get() right after construction.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }
  // Gives up ownership before closing, so the destructor cannot close the same number again when
  // this throws. Unlike the destructor, it reports a failed close, which can be the first sign of
  // a lost write.
  void close_checked() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) core::raise_os_error("The update file could not be written.", errno);
  }

 private:
  int fd_;
};

// Streams the body into the partial file, never past the declared size.
class InstallerHandler final : public net::ResponseHandler {
 public:
  InstallerHandler(int fd, std::int64_t declared) : fd_(fd), declared_(declared) {}

  net::BodyDecision on_head(const net::ResponseHead& head) override {
    if (head.status != 200) throw UpdateError(std::string(kInstallerStatus));
    // The body is counted and hashed as delivered, without decoding, so only an unencoded one can
    // be compared with the manifest.
    if (!is_identity_encoded(head)) throw unexpected_encoding("installer");
    return net::BodyDecision::kContinue;
  }

  net::BodyDecision on_body(std::string_view piece) override {
    while (!piece.empty()) {
      const std::string_view chunk = piece.substr(0, kInstallerChunkBytes);
      piece.remove_prefix(chunk.size());
      // The tighter of the declared size and the fixed cap decides. With 10 bytes declared and 8
      // received, 2 may still arrive, so a chunk of 3 is refused before any of it is hashed or
      // written.
      const auto may_still_arrive = std::min(declared_ - received_, kMaxInstallerBytes - received_);
      if (static_cast<std::int64_t>(chunk.size()) > may_still_arrive) {
        throw UpdateError(std::string(kExceededDeclaredSize));
      }
      received_ += static_cast<std::int64_t>(chunk.size());
      digest_.update(chunk);
      core::write_all(fd_, chunk);
    }
    return net::BodyDecision::kContinue;
  }

  std::int64_t received() const noexcept { return received_; }
  std::string hex_digest() { return digest_.hex_digest(); }

 private:
  int fd_;
  std::int64_t declared_;
  std::int64_t received_ = 0;
  core::Sha256 digest_;
};

}  // namespace

void download_verified(const UpdateManifest& manifest, const std::filesystem::path& partial,
                       net::HttpTransport* transport) {
  // O_EXCL makes the open fail if the name exists in any form, a symbolic link included, so the
  // bytes only go into a file created here. O_CLOEXEC keeps the descriptor out of programs started
  // meanwhile.
  Descriptor file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) core::raise_os_error("The update file could not be created.", errno);
  InstallerHandler handler(file.get(), manifest.size_bytes);
  {
    // The inner block ends the lease once the transfer is over, before the checks and the flush to
    // disk.
    TransportLease lease(transport);
    lease.transport().send(update_get(manifest.url, kInstallerTimeout), handler);
  }
  // The handler already refuses surplus bytes, so this catches a body that ended early.
  if (handler.received() != manifest.size_bytes) throw UpdateError(std::string(kSizeMismatch));
  if (handler.hex_digest() != manifest.sha256) throw UpdateError(std::string(kDigestMismatch));
  // Flushed before returning, so the caller's rename gives the final name to contents already
  // written out.
  if (::fsync(file.get()) != 0) core::raise_os_error("The update file could not be written.", errno);
  file.close_checked();
}

namespace {

void require_signed(const AuthenticodeIdentity& running) {
  if (!running.valid()) throw UpdateError(std::string(kRunningBuildUnsigned));
}

}  // namespace

std::string installer_file_name(const UpdateManifest& manifest) { return "Elvarin-" + manifest.version + "-Setup.exe"; }

std::string partial_file_name(const UpdateManifest& manifest) {
  return "Elvarin-" + manifest.version + "-Setup.download";
}

std::filesystem::path stage_installer(const UpdateManifest& manifest, const std::filesystem::path& updates_folder,
                                      const std::filesystem::path& running_executable, net::HttpTransport* transport,
                                      const IdentityReader& identity_reader) {
  // Read first, so a build without a valid signature stops before it touches the folder or the
  // network.
  const AuthenticodeIdentity running = identity_reader(running_executable);
  require_signed(running);

  const auto partial = updates_folder / partial_file_name(manifest);
  const auto installer = updates_folder / installer_file_name(manifest);
  core::ensure_private_directory(updates_folder);
  // download_verified insists on creating the partial file itself, so a leftover from an
  // interrupted attempt would block this version's download.
  remove_file(partial);
  remove_file(installer);
  try {
    download_verified(manifest, partial, transport);
    // Both paths are in the same folder, so this is a plain rename and not a copy. The final name
    // appears only after size and digest match, but the publisher is checked after that, and a
    // mismatch removes the renamed file in the catch block.
    if (::rename(partial.c_str(), installer.c_str()) != 0) {
      core::raise_os_error("The update file could not be renamed.", errno);
    }
    if (!same_publisher(running, identity_reader(installer))) throw UpdateError(std::string(kPublisherMismatch));
    return installer;
  } catch (...) {
    remove_quietly(partial);
    remove_quietly(installer);
    throw;
  }
}

void verify_staged_installer(const UpdateManifest& manifest, const std::filesystem::path& installer,
                             const std::filesystem::path& running_executable, const IdentityReader& identity_reader) {
  // Opened outside the try block, so a file that cannot be opened is reported without being
  // deleted. O_NOFOLLOW makes a symbolic link under this name count as unavailable too.
  Descriptor file(::open(installer.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) throw UpdateError(std::string(kInstallerUnavailable));
  try {
    const AuthenticodeIdentity running = identity_reader(running_executable);
    require_signed(running);
    core::Sha256 digest;
    std::vector<char> buffer(kInstallerChunkBytes);
    std::int64_t total = 0;
    // The loop goes on at exactly the declared size to look for the end of the file. With 10 bytes
    // declared, a read after the tenth must return 0; if it returns more, total passes 10, the
    // loop stops and the size check fails.
    while (total <= manifest.size_bytes) {
      const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) core::raise_os_error("The update file could not be read.", errno);
      if (got == 0) break;
      total += got;
      digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    if (total != manifest.size_bytes) throw UpdateError(std::string(kSizeMismatch));
    if (digest.hex_digest() != manifest.sha256) throw UpdateError(std::string(kDigestMismatch));
    if (!same_publisher(running, identity_reader(installer))) {
      throw UpdateError(std::string(kPublisherMismatch));
    }
  } catch (...) {
    remove_quietly(installer);
    throw;
  }
}

}  // namespace elvarin::update

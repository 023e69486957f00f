// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "net_port/http_transport.h"
#include "update/update_manifest.h"

namespace elvarin::update {

// The Linux form of the update: the manifest names a Debian package, and
// the publisher identity is a detached Ed25519 signature over the whole
// file, fetched from the package URL with ".sig" appended to its path and
// checked against the publisher key pinned in the program.

inline constexpr std::size_t kPublisherKeyBytes = 32;
inline constexpr std::size_t kPackageSignatureBytes = 64;

// "elvarin_<version>.deb", its partial form "elvarin_<version>.download"
// and its signature "elvarin_<version>.deb.sig".
std::string package_file_name(const UpdateManifest& manifest);
std::string package_partial_file_name(const UpdateManifest& manifest);
std::string package_signature_file_name(const UpdateManifest& manifest);

// The signature's URL: ".sig" appended to the package URL's path, before
// any query.
std::string package_signature_url(std::string_view package_url);

// The pinned publisher key from its 64 hexadecimal digits; anything else
// (the empty text of a development build included) is the empty key.
std::string publisher_key_from_hex(std::string_view hex);

// Whether a build with this pinned key may update at all: exactly
// kPublisherKeyBytes bytes. An empty key never matches any signature.
bool publisher_key_usable(std::string_view publisher_key) noexcept;

// A verified package held open: a sealed in-memory copy whose contents can
// no longer change, so what is installed is exactly what was checked,
// whatever happens to the file in the updates folder afterwards. Move-only;
// closes its descriptor when it goes.
class VerifiedPackage {
 public:
  explicit VerifiedPackage(int fd) noexcept : fd_(fd) {}
  ~VerifiedPackage();
  VerifiedPackage(VerifiedPackage&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  VerifiedPackage& operator=(VerifiedPackage&&) = delete;
  VerifiedPackage(const VerifiedPackage&) = delete;
  VerifiedPackage& operator=(const VerifiedPackage&) = delete;

  int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

// Downloads the manifest's package and its signature into updates_folder
// and returns the package's path. In order: the build must pin a usable
// key (else kRunningBuildUnsigned); this version's package, partial and
// signature files are removed; the package streams into the partial file
// and must match the manifest's size and SHA-256; the signature (at most
// kPackageSignatureBytes) is fetched; the package takes its name and its
// signature must verify under the key (else kPublisherMismatch).
// Whatever fails, none of the three files is left behind. Blocking.
std::filesystem::path stage_package(const UpdateManifest& manifest, const std::filesystem::path& updates_folder,
                                    std::string_view publisher_key, net::HttpTransport* transport = nullptr);

// Opens a staged package for installation: copies it into a sealed
// in-memory file and checks that copy's size, SHA-256 and signature (the
// signature file beside it) again. A missing package is
// kPackageUnavailable; any other failure removes the package and its
// signature and raises the staging sentence. Blocking.
VerifiedPackage open_verified_package(const UpdateManifest& manifest, const std::filesystem::path& package,
                                      std::string_view publisher_key);

// Hands a verified package, by descriptor, to the desktop's package
// installer and returns once it was installed; UpdateError otherwise.
using PackageInstaller = std::function<void(int package_fd)>;

}  // namespace elvarin::update

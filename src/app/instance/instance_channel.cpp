// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/instance/instance_channel.h"

#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace elvarin::app {
namespace {

bool is_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int index = 0; index < length; ++index) {
    hex += kHex[digest[index] >> 4];
    hex += kHex[digest[index] & 0x0f];
  }
  return hex;
}

}  // namespace

std::string instance_server_name(const std::filesystem::path& config_path) {
  const std::filesystem::path absolute = std::filesystem::absolute(config_path).lexically_normal();
  return "Elvarin-" + sha256_hex(absolute.string()).substr(0, 24);
}

std::optional<std::filesystem::path> private_runtime_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    if (is_private_folder(runtime)) return std::filesystem::path(runtime);
  }
  const std::filesystem::path fallback = "/tmp/elvarin-runtime-" + std::to_string(::getuid());
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (is_private_folder(fallback)) return fallback;
  return std::nullopt;
}

std::optional<std::filesystem::path> instance_socket_path(const std::filesystem::path& config_path) {
  const std::optional<std::filesystem::path> folder = private_runtime_dir();
  if (!folder) return std::nullopt;
  return *folder / instance_server_name(config_path);
}

std::optional<uid_t> peer_uid(int socket_descriptor) {
  if (socket_descriptor < 0) return std::nullopt;
  struct ucred credentials {};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(socket_descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  if (size != sizeof(credentials)) return std::nullopt;
  return credentials.uid;
}

}  // namespace elvarin::app

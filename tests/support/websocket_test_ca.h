// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace elvarin::test_support {

// A throwaway certificate authority made at run time (P-256, SHA-256, one
// day), with one server certificate for "localhost", 127.0.0.1 and ::1
// signed by it. Nothing of it is ever written to the source tree; keys live
// in memory only.
class WebSocketTestCa {
 public:
  WebSocketTestCa();

  const std::string& ca_pem() const noexcept { return ca_pem_; }
  const std::string& server_certificate_pem() const noexcept { return server_certificate_pem_; }
  const std::string& server_key_pem() const noexcept { return server_key_pem_; }

  // Writes the CA certificate (no key) to a file, for a connector's bundle.
  void write_ca(const std::filesystem::path& path) const;

 private:
  std::string ca_pem_;
  std::string server_certificate_pem_;
  std::string server_key_pem_;
};

// For one scope, OpenSSL's default ("system") store trusts only the given
// CA file: SSL_CERT_FILE names it and SSL_CERT_DIR a folder without hashed
// certificate links (an empty one, or the file's own). Code that fell back
// on the system store would then trust the test CA, which is what a test
// of "never the system store" needs. Restores both variables at scope end.
// The environment is not thread-safe: make it before the threads that may
// read it start, and let it end after they have stopped.
class SystemStoreTrusting {
 public:
  SystemStoreTrusting(const std::filesystem::path& ca_file, const std::filesystem::path& folder);
  ~SystemStoreTrusting();
  SystemStoreTrusting(const SystemStoreTrusting&) = delete;
  SystemStoreTrusting& operator=(const SystemStoreTrusting&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace elvarin::test_support

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace elvarin::test_support

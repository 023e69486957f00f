// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>

namespace elvarin::core::crash {

// A crash-report DSN, "https://PUBLIC_KEY@HOST[:PORT][/PATH]/PROJECT". A
// legacy secret key after the public one is read past and never kept, so
// no request can carry it. Plain http is accepted only for a loopback host.
class Dsn {
 public:
  // Raises core::ValueError("The crash-report DSN is not valid.") for
  // anything else; the message never repeats the text.
  static Dsn parse(std::string_view text);

  const std::string& public_key() const noexcept { return public_key_; }
  const std::string& project_id() const noexcept { return project_id_; }
  // Where envelopes are posted: "SCHEME://HOST[:PORT][/PATH]/api/PROJECT/envelope/".
  std::string envelope_url() const;
  // The X-Sentry-Auth header value naming the public key and the sending client.
  std::string auth_header(std::string_view client_name, std::string_view client_version) const;

 private:
  std::string scheme_;
  std::string public_key_;
  std::string authority_;  // host and optional port, as written
  std::string path_;       // "" or "/prefix" without a trailing "/"
  std::string project_id_;
};

}  // namespace elvarin::core::crash

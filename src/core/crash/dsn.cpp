// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/crash/dsn.h"

#include <algorithm>
#include <cctype>

#include "core/error.h"
#include "core/url.h"

namespace elvarin::core::crash {
namespace {

// Splits a DSN into pieces, checks each against a short list of permitted characters, and later
// joins them into the envelope address and the auth header. Because of those checks the joins need
// no escaping. Every check that fails in parse ends in this one function.
[[noreturn]] void invalid() { throw ValueError("The crash-report DSN is not valid."); }

// Empty text fails, so a missing key, host or project is refused here. The cast matters because
// the cctype functions are undefined for negative values other than EOF.
bool all_of(std::string_view text, int (*accept)(int)) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [&](char c) { return accept(static_cast<unsigned char>(c)) != 0; });
}

int key_char(int c) { return std::isalnum(c) || c == '-' || c == '_'; }
int authority_char(int c) { return std::isalnum(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']'; }
int path_char(int c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '/'; }

}  // namespace

Dsn Dsn::parse(std::string_view text) {
  Dsn dsn;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) invalid();
  dsn.scheme_ = std::string(text.substr(0, scheme_end));
  std::string_view rest = text.substr(scheme_end + 3);
  const auto at = rest.find('@');
  if (at == std::string_view::npos) invalid();
  std::string_view userinfo = rest.substr(0, at);
  rest = rest.substr(at + 1);
  // With "abc:def" this keeps "abc"; with no colon, find gives npos and the whole part is the key.
  dsn.public_key_ = std::string(userinfo.substr(0, userinfo.find(':')));
  if (!all_of(dsn.public_key_, key_char)) invalid();

  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) invalid();
  dsn.authority_ = std::string(rest.substr(0, slash));
  std::string_view path = rest.substr(slash);  // starts with "/"
  // Splits at the last slash: "/a/b/42" gives path "/a/b" and project "42", while "/42" gives an
  // empty path. "/42/" leaves the project empty and is refused.
  const auto last = path.rfind('/');
  dsn.project_id_ = std::string(path.substr(last + 1));
  dsn.path_ = std::string(path.substr(0, last));
  if (!all_of(dsn.authority_, authority_char) || !all_of(dsn.project_id_, ::isdigit)) invalid();
  // path_char admits dots, so a ".." needs its own test.
  if (!dsn.path_.empty() && (!all_of(dsn.path_, path_char) || dsn.path_.find("..") != std::string::npos)) {
    invalid();
  }

  // The address is put together again without the key, so the host judged for loopback comes from
  // the same authority that envelope_url uses.
  auto parts = split_url(dsn.scheme_ + "://" + dsn.authority_ + "/");
  if (!parts || parts->host.empty()) invalid();
  const bool loopback = is_loopback_host(parts->host);
  if (parts->scheme != "https" && !(parts->scheme == "http" && loopback)) invalid();
  dsn.scheme_ = parts->scheme;
  return dsn;
}

std::string Dsn::envelope_url() const {
  return scheme_ + "://" + authority_ + path_ + "/api/" + project_id_ + "/envelope/";
}

std::string Dsn::auth_header(std::string_view client_name, std::string_view client_version) const {
  std::string header = "Sentry sentry_version=7, sentry_key=" + public_key_ + ", sentry_client=";
  header.append(client_name).append("/").append(client_version);
  return header;
}

}  // namespace elvarin::core::crash

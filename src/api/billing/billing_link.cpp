// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/billing/billing_link.h"

#include <algorithm>
#include <cctype>

#include "api/billing/billing_copy.h"
#include "core/url.h"

namespace elvarin::api {
namespace {

bool plain_character(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 32 && u != 127 && c != '\\';
}

bool dns_name(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool acceptable(std::string_view url, std::string_view kind, std::string_view provider_domain) {
  if (url.empty() || (kind != "checkout" && kind != "portal")) return false;
  if (!std::all_of(url.begin(), url.end(), plain_character)) return false;
  const std::string domain = lower(provider_domain);
  if (!dns_name(domain)) return false;
  const auto parts = core::split_url(url);
  if (!parts || parts->scheme != "https" || !parts->has_authority || parts->has_userinfo) return false;
  if (parts->host_is_ipv6 || !dns_name(parts->host)) return false;
  if (parts->port_written && parts->port != 443) return false;
  const std::string& host = parts->host;
  if (host == domain) return true;
  return host.size() > domain.size() + 1 && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

BillingURLRejected::BillingURLRejected() : core::ValueError(std::string(billing_copy("link_rejected"))) {}

std::string validate_billing_url(std::string url, std::string_view kind, std::string_view provider_domain) {
  if (!acceptable(url, kind, provider_domain)) throw BillingURLRejected();
  return url;
}

}  // namespace elvarin::api

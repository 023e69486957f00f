// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/sync_failure_info.h"

namespace elvarin::sync {
namespace {

template <class T>
void print_optional(std::ostream& out, const std::optional<T>& value) {
  if (value) {
    out << *value;
  } else {
    out << "none";
  }
}

}  // namespace

void PrintTo(const SyncFailureInfo& info, std::ostream* out) {
  *out << "{" << to_token(info.stage) << " " << to_token(info.category) << " " << info.reason << " " << info.cause
       << " " << info.error_class << " http=";
  print_optional(*out, info.http_status);
  *out << " api=";
  print_optional(*out, info.api_code);
  *out << " errno=";
  print_optional(*out, info.errno_value);
  *out << "}";
}

}  // namespace elvarin::sync

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/browser_sign_in/callback_page.h"

#include <string>

namespace elvarin::api {

CallbackAnswer callback_page(int status, std::string_view message) {
  CallbackAnswer answer;
  answer.status = status;
  answer.headers = {
      {"Content-Type", "text/html; charset=utf-8"},
      {"Cache-Control", "no-store"},
      {"Content-Security-Policy", "default-src 'none'"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
  };
  answer.body =
      "<!doctype html><html><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>Elvarin</title></head><body><p>";
  answer.body += message;
  answer.body += "</p></body></html>";
  return answer;
}

}  // namespace elvarin::api

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

namespace elvarin::api {

// Opens an address in the user's default browser, in a new window brought to
// the front. The app's launcher uses the desktop's URL opener (never a
// shell); tests give a fake browser. Called on the flow's worker thread.
class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  // False when no browser was opened. May throw; the flow treats a throw
  // as false.
  virtual bool open_url(std::string_view url) = 0;
};

}  // namespace elvarin::api

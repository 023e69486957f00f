// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include "api/browser_sign_in/browser_launcher.h"

namespace elvarin::app {

// Opens the sign-in address through the desktop's URL opener (the portal
// or xdg-open behind QDesktopServices), never through a shell. Only https
// addresses are handed on: the flow has checked the address already, this
// is the last guard before another program sees it.
class DesktopBrowserLauncher final : public api::BrowserLauncher {
 public:
  bool open_url(std::string_view url) override;
};

}  // namespace elvarin::app

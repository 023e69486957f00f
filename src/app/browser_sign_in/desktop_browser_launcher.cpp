// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/browser_sign_in/desktop_browser_launcher.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace elvarin::app {

bool DesktopBrowserLauncher::open_url(std::string_view url) {
  const QUrl address(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
  if (!address.isValid() || address.scheme() != QLatin1String("https") || address.host().isEmpty()) return false;
  return QDesktopServices::openUrl(address);
}

}  // namespace elvarin::app

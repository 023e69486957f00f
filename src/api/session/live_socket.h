// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

namespace elvarin::api {

// An open live-caption socket as the session coordinator sees it: something
// a session change can close. close() may be called from any thread, also
// while another thread is blocked reading the socket, and more than once;
// its failures are ignored by the coordinator.
class LiveSocket {
 public:
  virtual ~LiveSocket() = default;
  virtual void close() = 0;
};

}  // namespace elvarin::api

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// elvarin-fake-backend [port]: serves the fake backend, live captions
// included, on 127.0.0.1 until interrupted, for trying the app against a
// local service.
#include <signal.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "support/fake_backend/fake_backend.h"

int main(int argc, char** argv) {
  std::uint16_t port = 8765;
  // --sessions-per-device: a sign-in leaves the account's other devices
  // signed in (several programs on one account).
  bool sessions_per_device = false;
  if (argc > 1 && std::string_view(argv[1]) == "--sessions-per-device") {
    sessions_per_device = true;
    --argc;
    ++argv;
  }
  if (argc > 2) {
    std::fprintf(stderr, "usage: elvarin-fake-backend [--sessions-per-device] [port]\n");
    return 2;
  }
  if (argc == 2) {
    const std::string_view text = argv[1];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc{} || end != text.data() + text.size()) {
      std::fprintf(stderr, "elvarin-fake-backend: the port must be a number from 0 to 65535\n");
      return 2;
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any server thread starts, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  elvarin::test_support::fake_backend::FakeBackend backend;
  backend.serve_live_captions();
  if (sessions_per_device) backend.accounts().keep_other_sessions();
  // The seeded account is one the service does not offer protection to, so
  // it opens as a plaintext account; the zero-access account is the one
  // that must be protected.
  backend.keys().with([](auto& data) {
    data.accounts[elvarin::test_support::fake_backend::AccountStore::kSeededId].sealing.sealing_enabled = false;
  });
  try {
    backend.start(port);
  } catch (const boost::system::system_error& error) {
    if (error.code() == boost::asio::error::address_in_use) {
      std::fprintf(stderr, "elvarin-fake-backend: 127.0.0.1:%u is already in use\n", static_cast<unsigned>(port));
    } else {
      std::fprintf(stderr, "elvarin-fake-backend: cannot listen on 127.0.0.1:%u: %s\n", static_cast<unsigned>(port),
                   error.code().message().c_str());
    }
    return 1;
  }
  const auto account = backend.accounts().seeded();
  std::printf("elvarin-fake-backend listening on %s\n", backend.base_url().c_str());
  std::printf("seeded account %s (%s), password \"%s\"\n", account.email.c_str(), account.id.c_str(),
              elvarin::test_support::fake_backend::AccountStore::kSeededPassword);
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  backend.stop();
  return 0;
}

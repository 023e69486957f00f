// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/instance/recoverable_instance.h"

namespace elvarin::app {

// One desktop process per configuration file. The first process holds the
// lock file beside the configuration and listens on a local socket in the
// user's private runtime folder; a later launch tells it "activate" (or
// "background") and exits. Both ends check that the peer runs as this user,
// so a process of another user is never handed a launch nor obeyed.
//
// Thread: GUI thread. The client side blocks it (at most about 3 s) and is
// used only before the event loop; the server side runs in the event loop.
class SingleInstanceGuard : public QObject, public RecoverableInstance {
  Q_OBJECT

 public:
  struct Options {
    // The socket's full path; none: instance_socket_path(config_path).
    std::optional<std::filesystem::path> socket_path;
    std::chrono::milliseconds lock_wait{150};
    std::chrono::milliseconds notify_deadline{3000};
    std::chrono::milliseconds final_notify_deadline{750};
  };

  // Creates the configuration folder when missing and tries the lock. With
  // it, listens (failing with core::RuntimeError(kChannelUnavailableMessage)
  // after releasing the lock); when a live instance holds it, notifies that
  // instance; any other lock failure (a folder this user cannot write) is
  // core::RuntimeError(kLockUnavailableMessage).
  SingleInstanceGuard(const std::filesystem::path& config_path, bool activate_existing, Options options,
                      QObject* parent = nullptr);
  SingleInstanceGuard(const std::filesystem::path& config_path, bool activate_existing = true)
      : SingleInstanceGuard(config_path, activate_existing, Options{}) {}
  ~SingleInstanceGuard() override;

  bool is_primary() const { return is_primary_; }
  bool notified_existing() const { return notified_existing_; }
  const std::string& server_name() const { return server_name_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }

  // Runs for each accepted "activate"; runs at once (once) when
  // activations arrived before it was set.
  void set_activation_handler(std::function<void()> handler);

  // Stops listening, drops open connections and releases the lock.
  void close();

  // RecoverableInstance
  std::optional<long long> lock_owner_pid() override;
  bool notify_existing(bool activate, bool final_attempt = false) override;
  void set_notified_existing(bool notified) override { notified_existing_ = notified; }
  bool try_take_lock(std::chrono::milliseconds wait) override;
  void become_primary() override;

 private:
  void listen();
  bool try_listen();
  void on_new_connection();
  void on_ready_read(QLocalSocket* socket);
  void finish_request(QLocalSocket* socket);
  void on_disconnected(QLocalSocket* socket);
  bool attempt_notify(const std::string& message, std::chrono::steady_clock::time_point deadline);

  Options options_;
  std::string server_name_;
  std::filesystem::path socket_path_;
  std::unique_ptr<QLockFile> lock_;
  QPointer<QLocalServer> server_;
  std::map<QLocalSocket*, std::string> buffers_;  // open, unfinished requests
  std::function<void()> activation_handler_;
  bool activation_pending_ = false;
  bool notified_existing_ = false;
  bool is_primary_ = false;
};

}  // namespace elvarin::app

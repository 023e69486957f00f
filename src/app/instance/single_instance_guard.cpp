// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/instance/single_instance_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <thread>

#include "app/instance/instance_channel.h"
#include "core/error.h"
#include "core/files.h"

namespace elvarin::app {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kNotifyAttempts = 60;
constexpr milliseconds kRetryPause{50};
constexpr milliseconds kConnectWait{500};
constexpr milliseconds kWriteWait{500};
constexpr milliseconds kReplyWait{750};

QString q_path(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

milliseconds left_until(Clock::time_point deadline) {
  return std::max(milliseconds{0}, std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

int wait_ms(milliseconds cap, Clock::time_point deadline) {
  return static_cast<int>(std::min(cap, left_until(deadline)).count());
}

bool peer_is_this_user(const QLocalSocket& socket) {
  const std::optional<uid_t> uid = peer_uid(static_cast<int>(socket.socketDescriptor()));
  return uid && *uid == ::getuid();
}

// A socket left by a crashed primary of this user may be replaced; an
// ordinary file or another user's entry never is.
bool remove_stale_socket(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace

RecoverableInstance::~RecoverableInstance() = default;

SingleInstanceGuard::SingleInstanceGuard(const std::filesystem::path& config_path, bool activate_existing,
                                         Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), server_name_(instance_server_name(config_path)) {
  if (options_.socket_path) {
    socket_path_ = *options_.socket_path;
  } else if (auto path = instance_socket_path(config_path)) {
    socket_path_ = *path;
  }
  const std::filesystem::path folder = std::filesystem::absolute(config_path).parent_path();
  core::ensure_private_directory(folder);
  lock_ = std::make_unique<QLockFile>(q_path(folder / kInstanceLockFileName));
  // Age never makes the lock stale; a lock of a process that has gone is
  // taken over by the lock file's own owner test.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(static_cast<int>(options_.lock_wait.count()))) {
    become_primary();
  } else if (lock_->error() == QLockFile::LockFailedError) {
    notified_existing_ = notify_existing(activate_existing, false);
  } else {
    // Only a lock held by a live instance means one is running; a folder
    // this user cannot write is a start-up failure, never a hand-over.
    throw core::RuntimeError(std::string(kLockUnavailableMessage));
  }
}

SingleInstanceGuard::~SingleInstanceGuard() { close(); }

void SingleInstanceGuard::become_primary() {
  is_primary_ = true;
  listen();
}

bool SingleInstanceGuard::try_listen() {
  if (socket_path_.empty()) return false;
  auto* server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::NoOptions);
  server->setMaxPendingConnections(8);
  if (!server->listen(q_path(socket_path_))) {
    delete server;
    return false;
  }
  (void)::chmod(socket_path_.c_str(), 0600);
  connect(server, &QLocalServer::newConnection, this, &SingleInstanceGuard::on_new_connection);
  server_ = server;
  return true;
}

void SingleInstanceGuard::listen() {
  if (try_listen()) return;
  if (!socket_path_.empty() && remove_stale_socket(socket_path_) && try_listen()) return;
  if (lock_ && lock_->isLocked()) lock_->unlock();
  is_primary_ = false;
  throw core::RuntimeError(std::string(kChannelUnavailableMessage));
}

void SingleInstanceGuard::on_new_connection() {
  if (server_.isNull()) return;
  while (server_->hasPendingConnections()) {
    QLocalSocket* socket = server_->nextPendingConnection();
    if (socket == nullptr) continue;
    if (!peer_is_this_user(*socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    buffers_.emplace(socket, std::string());
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { on_ready_read(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { on_disconnected(socket); });
    on_ready_read(socket);
  }
}

void SingleInstanceGuard::on_ready_read(QLocalSocket* socket) {
  auto entry = buffers_.find(socket);
  if (entry == buffers_.end()) return;
  std::string& buffer = entry->second;
  // Never more than one byte past the limit is kept: that already decides.
  const QByteArray bytes = socket->read(static_cast<qint64>(kInstanceMessageLimit + 1 - buffer.size()));
  buffer.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  if (buffer.find('\n') != std::string::npos || buffer.size() > kInstanceMessageLimit) finish_request(socket);
}

void SingleInstanceGuard::finish_request(QLocalSocket* socket) {
  auto entry = buffers_.find(socket);
  if (entry == buffers_.end()) return;
  std::string buffer = std::move(entry->second);
  buffers_.erase(entry);
  if (buffer.size() <= kInstanceMessageLimit) {
    const QByteArray rest = socket->read(static_cast<qint64>(kInstanceMessageLimit + 1 - buffer.size()));
    buffer.append(rest.constData(), static_cast<std::size_t>(rest.size()));
  }
  const QByteArray command = QByteArray::fromStdString(buffer).trimmed();
  const bool activate = command == QByteArray(kActivateCommand.data(), kActivateCommand.size());
  const bool background = command == QByteArray(kBackgroundCommand.data(), kBackgroundCommand.size());
  if (activate || background) {
    if (activate) {
      if (activation_handler_) {
        activation_handler_();
      } else {
        activation_pending_ = true;
      }
    }
    socket->write(QByteArray(kAcceptedReply.data(), kAcceptedReply.size()) + '\n');
    socket->flush();
  }
  socket->disconnectFromServer();
}

void SingleInstanceGuard::on_disconnected(QLocalSocket* socket) {
  finish_request(socket);
  socket->deleteLater();
}

void SingleInstanceGuard::set_activation_handler(std::function<void()> handler) {
  activation_handler_ = std::move(handler);
  if (activation_pending_ && activation_handler_) {
    activation_pending_ = false;
    activation_handler_();
  }
}

bool SingleInstanceGuard::notify_existing(bool activate, bool final_attempt) {
  if (socket_path_.empty()) return false;
  const Clock::time_point deadline =
      Clock::now() + (final_attempt ? options_.final_notify_deadline : options_.notify_deadline);
  const std::string message = std::string(activate ? kActivateCommand : kBackgroundCommand) + "\n";
  const int attempts = final_attempt ? 1 : kNotifyAttempts;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) {
      const milliseconds pause = std::min(kRetryPause, left_until(deadline));
      if (pause <= milliseconds{0}) break;
      std::this_thread::sleep_for(pause);
    }
    if (left_until(deadline) <= milliseconds{0}) break;
    if (attempt_notify(message, deadline)) return true;
  }
  return false;
}

bool SingleInstanceGuard::attempt_notify(const std::string& message, Clock::time_point deadline) {
  QLocalSocket socket;
  const auto finish = [&socket](bool result) {
    socket.abort();
    return result;
  };
  socket.connectToServer(q_path(socket_path_));
  if (!socket.waitForConnected(wait_ms(kConnectWait, deadline))) return finish(false);
  // Whoever listens at the path must be this user, or nothing is sent.
  if (!peer_is_this_user(socket)) return finish(false);
  const qint64 written = socket.write(message.data(), static_cast<qint64>(message.size()));
  if (left_until(deadline) <= milliseconds{0} || written < static_cast<qint64>(message.size())) return finish(false);
  if (socket.bytesToWrite() > 0 && !socket.waitForBytesWritten(wait_ms(kWriteWait, deadline))) return finish(false);
  QByteArray reply;
  while (!reply.contains('\n') && reply.size() <= static_cast<qsizetype>(kInstanceMessageLimit)) {
    if (left_until(deadline) <= milliseconds{0}) break;
    if (socket.bytesAvailable() > 0) {
      reply += socket.read(static_cast<qint64>(kInstanceMessageLimit + 1) - reply.size());
      continue;
    }
    if (!socket.waitForReadyRead(wait_ms(kReplyWait, deadline))) break;
  }
  const qsizetype line_end = reply.indexOf('\n');
  const QByteArray line = line_end < 0 ? reply : reply.left(line_end);
  return finish(line == QByteArray(kAcceptedReply.data(), kAcceptedReply.size()));
}

std::optional<long long> SingleInstanceGuard::lock_owner_pid() {
  qint64 pid = 0;
  QString host;
  QString application;
  if (!lock_ || !lock_->getLockInfo(&pid, &host, &application)) return std::nullopt;
  return static_cast<long long>(pid);
}

bool SingleInstanceGuard::try_take_lock(std::chrono::milliseconds wait) {
  return lock_ && lock_->tryLock(static_cast<int>(std::max<long long>(0, wait.count())));
}

void SingleInstanceGuard::close() {
  if (!server_.isNull()) {
    QLocalServer* server = server_.data();
    server_.clear();
    server->close();
    server->deleteLater();
  }
  std::map<QLocalSocket*, std::string> open = std::move(buffers_);
  buffers_.clear();
  for (auto& [socket, buffer] : open) {
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }
  if (is_primary_ && lock_ && lock_->isLocked()) lock_->unlock();
  is_primary_ = false;
}

}  // namespace elvarin::app

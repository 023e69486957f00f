// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "websocket_connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <stdexcept>

namespace elvarin::test_support {

// Accepts CONNECT requests on one thread and serves each client on a thread of its own, which
// reads the request head, records it, then either answers with an error status or copies bytes
// both ways until one side ends. The acceptor and the tunnels share this state through shared_ptr
// copies. Each open tunnel socket is listed here so that the destructor can shut it down and so
// wake a thread blocked on it. A thread closes its sockets itself, after taking them off the list.
struct WebSocketConnectProxy::State {
  int listener = -1;
  std::uint16_t port = 0;
  SSL_CTX* tls = nullptr;

  mutable std::mutex mutex;
  std::vector<std::string> requests;  // guarded by mutex
  std::set<int> sockets;              // guarded by mutex
  std::vector<std::thread> tunnels;   // guarded by mutex
  int refusal = 0;                    // guarded by mutex
  bool stopping = false;              // guarded by mutex

  // Runs when the last holder lets go, so the listener's descriptor number cannot be reused while
  // the acceptor still calls accept on it. It also cleans up when the constructor throws.
  ~State() {
    if (tls != nullptr) SSL_CTX_free(tls);
    if (listener >= 0) ::close(listener);
  }
};

namespace {

using State = WebSocketConnectProxy::State;

// One side of the tunnel: a plain socket or TLS over it.
class Side {
 public:
  Side(int socket, SSL* ssl) : socket_(socket), ssl_(ssl) {}
  // A TLS end of stream and a TLS error both come back as -1, while a plain socket gives 0 at its
  // end; callers therefore stop on n <= 0.
  long read(char* data, int size) {
    if (ssl_ == nullptr) return ::recv(socket_, data, static_cast<std::size_t>(size), 0);
    const int n = SSL_read(ssl_, data, size);
    return n > 0 ? n : -1;
  }
  // Loops because send may take only part of the data; false means the connection is broken.
  bool write(const char* data, long size) {
    while (size > 0) {
      const long n = ssl_ == nullptr ? ::send(socket_, data, static_cast<std::size_t>(size), MSG_NOSIGNAL)
                                     : SSL_write(ssl_, data, static_cast<int>(size));
      if (n <= 0) return false;
      data += n;
      size -= n;
    }
    return true;
  }
  // OpenSSL decrypts a whole record at a time, so bytes can wait inside it that poll on the socket
  // no longer reports.
  bool buffered() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }
  int socket() const { return socket_; }

 private:
  int socket_;
  SSL* ssl_;
};

// OpenSSL writes through write() (the tunnel's data, and the alert it sends
// when a client's stream ends), which raises SIGPIPE once that client has
// hung up and would end the whole test process. Blocked on the proxy's
// threads (the tunnels inherit the acceptor's mask), the signal stays
// pending on the thread, never delivered, and the write fails with EPIPE
// like any other broken tunnel.
void block_broken_pipe_signal() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

int connect_loopback(std::uint16_t port) {
  const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(upstream);
    return -1;
  }
  return upstream;
}

void track(State& state, int socket, bool add) {
  std::lock_guard lock(state.mutex);
  if (add) {
    state.sockets.insert(socket);
    // The destructor may already have gone through the list, so a socket added after that is cut
    // here, or its tunnel would never end and the join would hang.
    if (state.stopping) ::shutdown(socket, SHUT_RDWR);
  } else {
    // Must come before the caller's close: once closed, the number may be given to another socket,
    // which the destructor would then shut down.
    state.sockets.erase(socket);
  }
}

void pump(Side& client, Side& upstream) {
  char buffer[16384];
  for (;;) {
    pollfd fds[2] = {{client.socket(), POLLIN, 0}, {upstream.socket(), POLLIN, 0}};
    // With client bytes already decrypted, poll could sleep although there is work. When it is
    // skipped, revents stay 0 and only the client branch runs.
    if (!client.buffered() && ::poll(fds, 2, -1) < 0) return;
    // Hang-ups and errors also lead to a read, whose result then ends the loop.
    if (client.buffered() || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const long n = client.read(buffer, sizeof buffer);
      if (n <= 0 || !upstream.write(buffer, n)) return;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const long n = upstream.read(buffer, sizeof buffer);
      if (n <= 0 || !client.write(buffer, n)) return;
    }
  }
}

void tunnel(const std::shared_ptr<State>& state, int client_socket) {
  SSL* ssl = nullptr;
  if (state->tls != nullptr) {
    ssl = SSL_new(state->tls);
    SSL_set_fd(ssl, client_socket);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      track(*state, client_socket, false);
      ::close(client_socket);
      return;
    }
  }
  Side client(client_socket, ssl);
  // Read byte by byte so that nothing after the blank line is swallowed; those bytes belong to the
  // tunnel and are left for pump. The head may be incomplete if the client ends early or sends
  // 8192 bytes without a blank line.
  std::string head;
  char c = 0;
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos && client.read(&c, 1) == 1) head.push_back(c);
  int refusal = 0;
  {
    // Recording and reading the refusal under one lock means that a refuse_with made after the
    // head shows up in requests() no longer affects that request.
    std::lock_guard lock(state->mutex);
    state->requests.push_back(head);
    refusal = state->refusal;
  }
  // "CONNECT host:port HTTP/1.1": only loopback targets are served.
  int upstream_socket = -1;
  const std::size_t colon = head.find(':', 8);
  const std::size_t space = head.find(' ', 8);
  if (refusal == 0 && head.rfind("CONNECT ", 0) == 0 && colon != std::string::npos && colon < space) {
    upstream_socket =
        connect_loopback(static_cast<std::uint16_t>(std::stoi(head.substr(colon + 1, space - colon - 1))));
  }
  if (upstream_socket < 0) {
    // 502 stands for a head that is not a usable CONNECT as well as for a failed upstream
    // connection.
    const std::string answer = "HTTP/1.1 " + std::to_string(refusal == 0 ? 502 : refusal) +
                               " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    client.write(answer.data(), static_cast<long>(answer.size()));
  } else {
    // Listed before the answer goes out, so the destructor can cut the tunnel from its first byte
    // on.
    track(*state, upstream_socket, true);
    const std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (client.write(answer.data(), static_cast<long>(answer.size()))) {
      Side upstream(upstream_socket, nullptr);
      pump(client, upstream);
    }
    track(*state, upstream_socket, false);
    ::close(upstream_socket);
  }
  // SSL_set_fd leaves the descriptor's ownership here, so SSL_free does not close it.
  if (ssl != nullptr) SSL_free(ssl);
  track(*state, client_socket, false);
  ::close(client_socket);
}

SSL_CTX* server_context(const WebSocketConnectProxy::Tls& tls) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  BIO* cert_bio = BIO_new_mem_buf(tls.certificate_pem.data(), static_cast<int>(tls.certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(tls.key_pem.data(), static_cast<int>(tls.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  const bool ok = context != nullptr && cert != nullptr && key != nullptr &&
                  SSL_CTX_use_certificate(context, cert) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1;
  // The context took its own references to both, so these are released on success and failure
  // alike.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    SSL_CTX_free(context);
    throw std::runtime_error("test proxy TLS set-up failed");
  }
  return context;
}

}  // namespace

WebSocketConnectProxy::WebSocketConnectProxy(std::optional<Tls> tls) : state_(std::make_shared<State>()) {
  if (tls) state_->tls = server_context(*tls);
  state_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one, and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 16) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("test proxy could not listen");
  }
  state_->port = ntohs(address.sin_port);
  acceptor_ = std::thread([state = state_] {
    block_broken_pipe_signal();
    for (;;) {
      const int client = ::accept(state->listener, nullptr, nullptr);
      // Held from the stopping check until the thread is stored: either the destructor finds this
      // socket in the list, or the acceptor sees stopping and closes it.
      std::lock_guard lock(state->mutex);
      if (state->stopping) {
        if (client >= 0) ::close(client);
        return;
      }
      if (client < 0) continue;
      state->sockets.insert(client);
      state->tunnels.emplace_back([state, client] { tunnel(state, client); });
    }
  });
}

WebSocketConnectProxy::~WebSocketConnectProxy() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    ::shutdown(state_->listener, SHUT_RDWR);
    for (const int socket : state_->sockets) ::shutdown(socket, SHUT_RDWR);
  }
  // Joined first, because after it no new tunnel can be added to the vector.
  acceptor_.join();
  std::vector<std::thread> tunnels;
  {
    std::lock_guard lock(state_->mutex);
    // Moved out so the joins run without the lock, which each tunnel needs in track() before it
    // can end.
    tunnels = std::move(state_->tunnels);
  }
  for (auto& thread : tunnels) thread.join();
}

std::string WebSocketConnectProxy::url() const {
  return std::string(state_->tls != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port);
}

void WebSocketConnectProxy::refuse_with(int status) {
  std::lock_guard lock(state_->mutex);
  // Tunnels already open go on; 0 turns tunnelling back on.
  state_->refusal = status;
}

std::vector<std::string> WebSocketConnectProxy::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace elvarin::test_support

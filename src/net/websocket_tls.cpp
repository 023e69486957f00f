// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/websocket_tls.h"

#include <openssl/x509_vfy.h>

#include <boost/asio/ip/address.hpp>

#include "net_port/transport_error.h"

namespace elvarin::net {

WebSocketTls::WebSocketTls(const std::optional<std::filesystem::path>& ca_bundle)
    : context_(boost::asio::ssl::context::tls_client) {
  boost::system::error_code error;
  context_.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                           boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                           boost::asio::ssl::context::no_tlsv1_1,
                       error);
  if (!error) context_.set_verify_mode(boost::asio::ssl::verify_peer, error);
  // Never the system's default paths: without a bundle the store stays
  // empty and no certificate verifies.
  if (!error && ca_bundle) context_.load_verify_file(ca_bundle->string(), error);
  if (error) throw TransportError(TransportFailure::kTls);
  if (ca_bundle) {
    X509_STORE* store = SSL_CTX_get_cert_store(context_.native_handle());
    STACK_OF(X509_OBJECT)* objects = store == nullptr ? nullptr : X509_STORE_get0_objects(store);
    if (objects == nullptr || sk_X509_OBJECT_num(objects) == 0) throw TransportError(TransportFailure::kTls);
  }
}

bool WebSocketTls::expect_peer(SSL* ssl, const std::string& host) {
  boost::system::error_code not_an_address;
  boost::asio::ip::make_address(host, not_an_address);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (!not_an_address) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

}  // namespace elvarin::net

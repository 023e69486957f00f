// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "websocket_test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace elvarin::test_support {
namespace {

// Makes a throwaway certificate authority and a localhost server certificate signed by it, all in
// memory, and can point OpenSSL's default trust locations at such an authority for one scope. Each
// certificate is built in the same order: key, basic fields, issuer, extensions and, last, the
// signature, which covers everything before it. The results are kept as PEM text, and the
// authority's private key is dropped when the constructor ends, so it can sign nothing more.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Throws rather than returns, so the owning pointers free whatever was built so far.
void check(bool ok) {
  if (!ok) throw std::runtime_error("test certificate generation failed");
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr);
  return key;
}

// The issuer is needed for extensions derived from it, such as the authority key identifier; a
// self-signed certificate passes itself.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr);
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed in either case, before check can throw.
  X509_EXTENSION_free(extension);
  check(added);
}

Cert new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  check(cert != nullptr);
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  check(X509_set_version(cert.get(), 2) == 1);
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1);
  // Valid from an hour ago until a day from now, so a slightly slow clock still accepts it.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr);
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400) != nullptr);
  check(X509_set_pubkey(cert.get(), key) == 1);
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                                   -1, 0) == 1);
  return cert;
}

std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The data belongs to the BIO, so it is copied before the BIO is freed on return.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted and loads without a passphrase.
  check(bio != nullptr && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

WebSocketTestCa::WebSocketTestCa() {
  const Key ca_key = new_key();
  const Cert ca = new_certificate(ca_key.get(), "Elvarin Test CA", 1);
  // Its own subject as issuer makes this the self-signed root.
  check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1);
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be there before the server certificate's authority key identifier, which copies it from
  // this certificate.
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0);

  const Key server_key = new_key();
  const Cert server = new_certificate(server_key.get(), "localhost", 2);
  check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1);
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // Clients that connect by address are checked against the IP entries, not the DNS name; a proxy
  // URL names 127.0.0.1.
  add_extension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  // Signed with the authority's key, not the server's own, which is what makes it chain to the
  // root.
  check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0);

  ca_pem_ = pem_of(ca.get());
  server_certificate_pem_ = pem_of(server.get());
  server_key_pem_ = pem_of(server_key.get());
}

void WebSocketTestCa::write_ca(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << ca_pem_;
  // Flushing here brings a write error to light, which the stream's destructor would swallow; a
  // failed open also ends up here.
  if (!out.flush()) throw std::runtime_error("could not write the test CA");
}

SystemStoreTrusting::SystemStoreTrusting(const std::filesystem::path& ca_file, const std::filesystem::path& folder) {
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    // Copied before setenv, which may invalidate the pointer; nullopt keeps "not set" apart from
    // "set but empty".
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
  ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  ::setenv("SSL_CERT_DIR", folder.c_str(), 1);
}

SystemStoreTrusting::~SystemStoreTrusting() {
  for (const auto& [name, value] : saved_) {
    // A variable that was not set before is removed again, not left empty.
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

}  // namespace elvarin::test_support

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net_port/transport_error.h"

#include <string>

namespace elvarin::net {

std::string_view to_token(TransportFailure failure) noexcept {
  switch (failure) {
    case TransportFailure::kResolve:
      return "resolve";
    case TransportFailure::kConnect:
      return "connect";
    case TransportFailure::kTls:
      return "tls";
    case TransportFailure::kTimeout:
      return "timeout";
    case TransportFailure::kAborted:
      return "aborted";
    case TransportFailure::kSend:
      return "send";
    case TransportFailure::kReceive:
      return "receive";
    case TransportFailure::kProtocol:
      return "protocol";
    case TransportFailure::kBadContentLength:
      return "bad_content_length";
    case TransportFailure::kOther:
      return "other";
  }
  return "other";
}

std::string_view TransportError::message_for(TransportFailure failure) noexcept {
  switch (failure) {
    case TransportFailure::kResolve:
      return "The service address could not be resolved.";
    case TransportFailure::kConnect:
      return "The connection to the service could not be opened.";
    case TransportFailure::kTls:
      return "The secure connection to the service failed.";
    case TransportFailure::kTimeout:
      return "The service did not answer in time.";
    case TransportFailure::kAborted:
      return "The request was stopped before it completed.";
    case TransportFailure::kSend:
      return "The connection failed while the request was sent.";
    case TransportFailure::kReceive:
      return "The connection failed while the answer was read.";
    case TransportFailure::kProtocol:
      return "The service answer was not valid HTTP.";
    case TransportFailure::kBadContentLength:
      return "The service answer declared an invalid length.";
    case TransportFailure::kOther:
      return "The request to the service failed.";
  }
  return "The request to the service failed.";
}

TransportError::TransportError(TransportFailure failure)
    : core::Error(std::string(message_for(failure))), failure_(failure) {}

}  // namespace elvarin::net

# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
# The recovery authority's pinned key: the base64url SHA-256 (43 characters)
# of its RSA public key in DER SubjectPublicKeyInfo form, supplied with the
# deployment. There is no default: with none, the spare key refuses every
# authority. Included after the libraries and tests are declared.

set(ELVARIN_RECOVERY_AUTHORITY_FINGERPRINTS "" CACHE STRING
    "Fingerprint of the recovery authority's RSA key (base64url SHA-256 of its DER SubjectPublicKeyInfo); empty refuses every authority")

# Keys that exist only for tests (tests/crypto/data/recovery_authority_test_key.pem).
# A packaged build never trusts them.
set(ELVARIN_TEST_RECOVERY_AUTHORITY_FINGERPRINTS "58cGYp7VUrmEhrwdt0pcJJ03Tah2qFiwkwMrLBhoP4g")

set(_elvarin_pin "${ELVARIN_RECOVERY_AUTHORITY_FINGERPRINTS}")
list(LENGTH _elvarin_pin _elvarin_pin_count)
if(_elvarin_pin_count GREATER 1)
  message(FATAL_ERROR "ELVARIN_RECOVERY_AUTHORITY_FINGERPRINTS holds exactly one fingerprint")
endif()
# 32 bytes in canonical unpadded base64url: the last character carries two zero bits.
if(NOT _elvarin_pin STREQUAL "" AND NOT _elvarin_pin MATCHES "^[A-Za-z0-9_-][A-Za-z0-9_-]+[AEIMQUYcgkosw048]$")
  message(FATAL_ERROR "ELVARIN_RECOVERY_AUTHORITY_FINGERPRINTS is not a base64url SHA-256 fingerprint")
endif()
string(LENGTH "${_elvarin_pin}" _elvarin_pin_length)
if(NOT _elvarin_pin STREQUAL "" AND NOT _elvarin_pin_length EQUAL 43)
  message(FATAL_ERROR "ELVARIN_RECOVERY_AUTHORITY_FINGERPRINTS is not a base64url SHA-256 fingerprint")
endif()
if(ELVARIN_PACKAGED_BUILD)
  if(_elvarin_pin IN_LIST ELVARIN_TEST_RECOVERY_AUTHORITY_FINGERPRINTS)
    message(FATAL_ERROR "A packaged build must not pin the test recovery authority key")
  endif()
  if(_elvarin_pin STREQUAL "")
    message(WARNING "No recovery authority fingerprint: this build refuses every spare-key authority")
  endif()
endif()

target_compile_definitions(elvarin_crypto PRIVATE
  "ELVARIN_RECOVERY_AUTHORITY_FINGERPRINT=\"${_elvarin_pin}\"")
if(TARGET elvarin_crypto_tests)
  target_compile_definitions(elvarin_crypto_tests PRIVATE
    "ELVARIN_RECOVERY_AUTHORITY_TEST_DATA=\"${PROJECT_SOURCE_DIR}/tests/crypto/data\""
    "ELVARIN_RECOVERY_AUTHORITY_TEST_PIN=\"${ELVARIN_TEST_RECOVERY_AUTHORITY_FINGERPRINTS}\"")
endif()
unset(_elvarin_pin)
unset(_elvarin_pin_count)
unset(_elvarin_pin_length)

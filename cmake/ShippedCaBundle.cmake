# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
# Writes the CA certificate set the program ships (the only roots its live
# socket trusts) from Debian's ca-certificates, which carries Mozilla's set.
#   cmake -DSOURCE=<ca-certificates.crt> -DOUTPUT=<bundle.pem> -P ShippedCaBundle.cmake
# Only the certificate blocks are kept; the file fails to build when the
# source holds none, so a build never ships an empty trust set.

if(NOT SOURCE OR NOT OUTPUT)
  message(FATAL_ERROR "ShippedCaBundle.cmake needs SOURCE and OUTPUT")
endif()
if(NOT EXISTS "${SOURCE}")
  message(FATAL_ERROR "The CA set ${SOURCE} is missing; install the ca-certificates package")
endif()

file(READ "${SOURCE}" text)
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" certificates "${text}")
list(LENGTH certificates count)
if(count EQUAL 0)
  message(FATAL_ERROR "The CA set ${SOURCE} holds no certificate")
endif()

set(version "")
find_program(DPKG_QUERY dpkg-query)
if(DPKG_QUERY)
  execute_process(COMMAND "${DPKG_QUERY}" -W --showformat=\${Version} ca-certificates
                  OUTPUT_VARIABLE version ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(version "")
  endif()
endif()
if(version)
  set(version " ${version}")
endif()

set(bundle "# Mozilla CA certificate set, from Debian's ca-certificates${version} (${SOURCE}).\n")
string(APPEND bundle "# ${count} certificates; generated at build time. Do not edit.\n")
foreach(certificate IN LISTS certificates)
  string(APPEND bundle "${certificate}\n")
endforeach()

# Written through a temporary so a failed run never leaves half a bundle.
file(WRITE "${OUTPUT}.tmp" "${bundle}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

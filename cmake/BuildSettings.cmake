# Build settings that end up inside the program.
#
# The default build talks to the local support service (tools/support-service):
# configure makes a development lease-trust key pair in the build tree, the
# service signs with the private half, and only the public half is compiled in.
# Release builds set OSTREL_DEFAULT_SERVER_ORIGIN, OSTREL_LEASE_TRUST_PUBLIC_KEY,
# OSTREL_UPDATE_PUBLIC_KEY and OSTREL_NETWORK_DOCUMENT to the real values.

set(OSTREL_DEFAULT_SERVER_ORIGIN "https://127.0.0.1:8443/" CACHE STRING
    "Server origin the program uses when none is configured")
set(OSTREL_DEV_KEY_DIR "${CMAKE_BINARY_DIR}/dev-keys")
set(OSTREL_LEASE_TRUST_PUBLIC_KEY "" CACHE STRING
    "Public half (base64url, 43 characters) of the service's lease signing key; empty makes a development key")
set(OSTREL_UPDATE_PUBLIC_KEY "" CACHE STRING
    "Public half (base64url, 43 characters) of the key that signs update manifests; empty makes a development key")
set(OSTREL_NETWORK_DOCUMENT "" CACHE STRING
    "Built-in network profile document (JSON text); empty uses the development default")
set(OSTREL_GUEST_TICKET_PREFIX "gst_" CACHE STRING
    "Prefix of the guest tickets the service issues (three lower-case letters and an underscore)")

if(OSTREL_LEASE_TRUST_PUBLIC_KEY STREQUAL "")
  if(NOT EXISTS "${OSTREL_DEV_KEY_DIR}/lease-signing.public")
    execute_process(
      COMMAND /usr/bin/python3 "${CMAKE_SOURCE_DIR}/tools/support-service/devkeys.py" "${OSTREL_DEV_KEY_DIR}"
      RESULT_VARIABLE devkey_rc)
    if(NOT devkey_rc EQUAL 0)
      message(FATAL_ERROR "could not make the development lease key pair")
    endif()
  endif()
  file(READ "${OSTREL_DEV_KEY_DIR}/lease-signing.public" OSTREL_EFFECTIVE_LEASE_KEY)
  string(STRIP "${OSTREL_EFFECTIVE_LEASE_KEY}" OSTREL_EFFECTIVE_LEASE_KEY)
else()
  set(OSTREL_EFFECTIVE_LEASE_KEY "${OSTREL_LEASE_TRUST_PUBLIC_KEY}")
endif()

# The update signer's key: the same arrangement as the lease key (the local
# service signs update manifests with the private half of the development
# pair; only the public half is compiled in).
if(OSTREL_UPDATE_PUBLIC_KEY STREQUAL "")
  if(NOT EXISTS "${OSTREL_DEV_KEY_DIR}/update-signing.public")
    execute_process(
      COMMAND /usr/bin/python3 "${CMAKE_SOURCE_DIR}/tools/support-service/devkeys.py" "${OSTREL_DEV_KEY_DIR}" update-signing
      RESULT_VARIABLE devkey_rc)
    if(NOT devkey_rc EQUAL 0)
      message(FATAL_ERROR "could not make the development update key pair")
    endif()
  endif()
  file(READ "${OSTREL_DEV_KEY_DIR}/update-signing.public" OSTREL_EFFECTIVE_UPDATE_KEY)
  string(STRIP "${OSTREL_EFFECTIVE_UPDATE_KEY}" OSTREL_EFFECTIVE_UPDATE_KEY)
else()
  set(OSTREL_EFFECTIVE_UPDATE_KEY "${OSTREL_UPDATE_PUBLIC_KEY}")
endif()

if(OSTREL_NETWORK_DOCUMENT STREQUAL "")
  set(OSTREL_EFFECTIVE_NETWORK_DOCUMENT "")
else()
  set(OSTREL_EFFECTIVE_NETWORK_DOCUMENT "${OSTREL_NETWORK_DOCUMENT}")
endif()

# The development default of the built-in network profile: loopback only.
if(OSTREL_EFFECTIVE_NETWORK_DOCUMENT STREQUAL "")
  set(OSTREL_EFFECTIVE_NETWORK_DOCUMENT
      "{\"version\":1,\"bind_ip\":\"127.0.0.1\",\"scope\":{\"mode\":\"loopback\",\"peer_ips\":[\"127.0.0.1\"],\"relay_ips\":[\"127.0.0.1\"]}}")
endif()
# The document goes into the program as a C++ raw string; its delimiter must
# not occur in it.
string(FIND "${OSTREL_EFFECTIVE_NETWORK_DOCUMENT}" ")ostrel_netdoc\"" network_delimiter_at)
if(NOT network_delimiter_at EQUAL -1)
  message(FATAL_ERROR "OSTREL_NETWORK_DOCUMENT must not contain )ostrel_netdoc\"")
endif()
set(OSTREL_DEVICE_TOKEN_PREFIX "dvt_" CACHE STRING
    "Prefix of the device access tokens the service issues (three lower-case letters and an underscore)")

set(OSTREL_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in"
               "${OSTREL_GENERATED_DIR}/ostrel/build_settings.hpp" @ONLY)

# Ed25519 (RFC 8032 vectors), SHA-256, the PKCS#8 key document and the
# base64 codecs.
ostrel_test(base_crypto
  SOURCES tests/crypto_test.cpp tests/base64_test.cpp
  DEPS ostrel::base)
ostrel_benchmark(crypto
  SOURCES tests/crypto_benchmark.cpp
  DEPS ostrel::base)

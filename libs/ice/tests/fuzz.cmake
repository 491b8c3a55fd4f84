# Fuzz target of the operator's PEM trust bundle (by hand:
# build/<dir>/libs/ice/fuzz_ice_trust_bundle libs/ice/tests/corpus/trust-bundle).
ostrel_fuzzer(ice_trust_bundle
  SOURCES tests/fuzz_trust_bundle.cpp
  DEPS ostrel::ice
  CORPUS tests/corpus/trust-bundle)

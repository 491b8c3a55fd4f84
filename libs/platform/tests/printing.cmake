# Printing on a CUPS server of the test's own (cupsd with a cups-pdf queue,
# libs/testing's CupsServer), and the opener on an xdg-open stand-in.
ostrel_test(platform_printing SOURCES tests/printing_test.cpp DEPS ostrel::platform TIMEOUT 180)

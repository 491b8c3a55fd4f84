# The desktop program's transfer glue: texts in two languages, the GUI's
# copy of a table, notice coalescing on a manual clock, the share folder
# (listing, a stand-in xdg-open on PATH) and the start-up sweep.
ostrel_test(file_transfer_glue
  SOURCES tests/glue_test.cpp tests/test_files.cpp
  DEPS ostrel::file-transfer)

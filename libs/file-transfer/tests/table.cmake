# The transfer table: row updates, the phase rule, rate and time left on a
# manual clock, pruning at 2000 rows, queues, the observer and poisoning.
ostrel_test(file_transfer_table
  SOURCES tests/transfer_table_test.cpp
  DEPS ostrel::file-transfer)

ostrel_test(local_stores_documents
  SOURCES tests/documents_test.cpp
  DEPS ostrel::local-stores)

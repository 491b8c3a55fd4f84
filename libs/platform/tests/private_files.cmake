ostrel_test(platform_private_files
  SOURCES tests/private_files_test.cpp
  DEPS ostrel::platform ostrel::dep::acl)

# The engine's disk utilities: atomic writes (also on a full 1 MiB tmpfs),
# numbered names, failure codes of both versions, and the space check on a
# 700 MiB tmpfs, a FAT image through fusefat and a probe that never answers.
ostrel_test(file_transfer_disk
  SOURCES tests/disk_test.cpp
  DEPS ostrel::file-transfer)

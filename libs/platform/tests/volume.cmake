# Free space and file-system names on real mounts: a tmpfs of 700 MiB and a
# FAT image through fusefat (skipped with a message when not root).
ostrel_test(platform_volume
  SOURCES tests/volume_test.cpp
  DEPS ostrel::platform)

# Folders and files reached beneath an open folder: links refused on both
# ways of resolving a path (openat2 and the component-by-component
# fallback), never-replacing links and renames, tree removal, listings.
ostrel_test(platform_confined_files
  SOURCES tests/confined_files_test.cpp
  DEPS ostrel::platform)

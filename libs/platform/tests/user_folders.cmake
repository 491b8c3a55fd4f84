# The videos folder and showing a folder in the file manager, with stand-in
# programs on PATH.
ostrel_test(platform_user_folders SOURCES tests/user_folders_test.cpp DEPS ostrel::platform)

# Opening a web address: $BROWSER and xdg-open stand-ins that record their
# arguments.
ostrel_test(platform_web_browser SOURCES tests/web_browser_test.cpp DEPS ostrel::platform)

# The product's speed through both desktop programs (the host's and the
# supporter's `ostrel` on private desktops, driven through their windows):
# idle CPU and wake-ups with and without a session, code to picture and
# glass to glass at 1920 × 1080; files each way through the transfer window
# beside the raw data channel and a TCP copy. Run by hand.
ostrel_benchmark(agent_product
  SOURCES tests/product_bench.cpp tests/product_bench_files.cpp tests/product_bench_gui.cpp
          tests/desktop_pair.cpp
  DEPS ostrel_agent ostrel::file-transfer ostrel::webrtc-transport ostrel::testing
       ostrel::testing_gui ostrel::dep::x11)
if(TARGET bench_agent_product)
  add_dependencies(bench_agent_product ostrel)
endif()

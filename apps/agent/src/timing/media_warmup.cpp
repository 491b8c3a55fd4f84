#include "timing/media_warmup.hpp"

#include <system_error>

#include "ostrel/rtc/media/srtp.hpp"

namespace ostrel::agent {

std::jthread start_media_warmup() {
  try {
    return std::jthread([] { (void)rtc::media::prepare_srtp(); });
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace ostrel::agent

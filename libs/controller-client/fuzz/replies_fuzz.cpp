// One fuzz target for every reply reader of the controller client: the
// first byte picks the reader, the rest is the reply body. Each reader
// must refuse or accept without crashing, and what it accepts must pass
// through the operation's own checks.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ostrel/controller_client/book.hpp"
#include "ostrel/controller_client/devices.hpp"
#include "ostrel/controller_client/guest.hpp"
#include "ostrel/controller_client/ice.hpp"
#include "ostrel/controller_client/invitations.hpp"
#include "ostrel/controller_client/labels.hpp"
#include "ostrel/controller_client/login.hpp"
#include "ostrel/controller_client/registration.hpp"
#include "ostrel/controller_client/sessions.hpp"
#include "ostrel/controller_client/signaling.hpp"

namespace cc = ostrel::controller_client;

namespace {

// Feeds arbitrary bytes to the reply readers and, for some of them, passes an accepted value on to
// the check that follows in normal use. The entry point splits the input into a selector byte and
// a body, and most cases go through read_doc, which drops the result. A finding shows as a crash
// or a trap, never as a return value. This client is built once and serves the exchange check, the
// one case that needs it.
const cc::ControllerClient& fuzz_client() {
  static const cc::ControllerClient client = [] {
    auto c = cc::ControllerClient::create("https://service.example/");
    if (!c) {
      // The fixed URL meets the server URL rule, so a failure here is no matter of the input and
      // stops the run at once.
      __builtin_trap();
    }
    c->set_identity("o", "u");
    return std::move(*c);
  }();
  return client;
}

// Refusing and accepting are both fine outcomes, so the result is dropped; only the reading itself
// is exercised.
template <class T>
void read_doc(std::string_view body, const ostrel::base::json::Reader<T>& reader) {
  (void)cc::parse_reply(body, reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no reader to pick, and size - 1 below would wrap around.
  if (size == 0) {
    return 0;
  }
  // The view points into the fuzzer's buffer without a copy or a terminating zero; a one-byte
  // input gives an empty body.
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  // The remainder runs from 0 to 17 and each value has its case, so no default is needed. A first
  // byte of 37 gives 1, the app access reader. A new reader needs both a case and a larger
  // divisor.
  switch (data[0] % 18) {
    case 0:
      read_doc(body, cc::access_reply_reader());
      break;
    case 1:
      read_doc(body, cc::app_access_reply_reader());
      break;
    case 2:
      read_doc(body, cc::me_reply_reader());
      break;
    case 3:
      read_doc(body, cc::created_reply_reader());
      break;
    case 4:
      read_doc(body, cc::session_status_reader());
      break;
    case 5:
      read_doc(body, cc::decline_reply_reader());
      break;
    case 6:
      if (auto g = cc::parse_reply(body, cc::granted_reply_reader())) {
        (void)cc::is_acceptable_grant(*g);
      }
      break;
    case 7:
      read_doc(body, cc::host_reply_reader());
      break;
    case 8:
      read_doc(body, cc::device_page_reader());
      break;
    case 9:
      if (auto b = cc::parse_reply(body, cc::book_reply_reader())) {
        (void)cc::check_book(std::move(*b));
      }
      break;
    case 10:
      (void)cc::parse_boolean_reply(body);
      break;
    case 11:
      if (auto l = cc::parse_reply(body, cc::labels_reply_reader())) {
        auto set = cc::clean_labels(std::move(*l));
        for (const auto& d : set.devices) {
          if (d.alias != cc::sanitize_label_text(d.alias)) {
            __builtin_trap();  // cleaning twice changes nothing
          }
        }
      }
      break;
    case 12:
      if (auto i = cc::parse_reply(body, cc::invitation_reply_reader())) {
        (void)cc::check_invitation(*i);
      }
      break;
    // substr clamps to the body's length, so a shorter body passes whole.
    case 13:
      (void)cc::invite_error_from_reply(400, body.substr(0, 4096));
      break;
    case 14:
      (void)cc::register_error_from_reply(data[0] & 1 ? 400 : 409, body);
      break;
    case 15:
      read_doc(body, ostrel::device_client::ice_configuration_reader());
      break;
    case 16:
      if (auto e = cc::parse_reply(body, ostrel::device_client::exchange_reader())) {
        (void)cc::check_exchange(fuzz_client(), std::move(*e), "s", 1000);
      }
      break;
    // Both functions take the raw text, so the body skips parse_reply and its size limit.
    case 17:
      (void)cc::wake_outcome_of_404(body);
      (void)cc::sanitize_label_text(body);
      break;
  }
  return 0;
}

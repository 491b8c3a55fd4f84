#pragma once

// The Secure Attention Sequence's event: a local datagram socket
// "run/ostrel/sas.sock" under the system root, bound by the service, owned
// by root with mode 0600 in the root-owned 0755 folder, so that only root
// can signal it. The receiver also checks each datagram's sender
// credentials (SO_PASSCRED) and ignores any that is not from user 0. The
// event is auto-reset: the datagrams pending when the service wakes up count
// as one signal.
//
// Sending the sequence itself is the seat's business: the emulation switches
// the seat record's input desktop to "Winlogon" (the sign-in screen comes
// up); without a seat record there is no seat layer and nothing is sent.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/platform/process.hpp"

namespace ostrel::platform {

inline constexpr std::string_view kSasEventPath = "run/ostrel/sas.sock";

class SasEvent {
 public:
  SasEvent() = default;
  SasEvent(SasEvent&& o) noexcept;
  SasEvent& operator=(SasEvent&& o) noexcept;
  SasEvent(const SasEvent&) = delete;
  SasEvent& operator=(const SasEvent&) = delete;
  // Removes the socket file it made.
  ~SasEvent();

  // Creates the event (root only): a left-over socket nobody is bound to is
  // replaced. Nothing on failure, also while another process holds it.
  static std::optional<SasEvent> create();

  int fd() const { return fd_.get(); }
  // True when a signal from root arrived within the time-out; every
  // datagram pending then is taken with it.
  bool wait(std::chrono::milliseconds timeout);

 private:
  SasEvent(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
};

// Sends one signal without waiting for the holder; true when the datagram
// was accepted or the holder's queue is full (a signal is waiting then).
bool signal_sas();

// Switches the seat to the sign-in screen; false without a seat record or
// when the record cannot be written.
bool send_seat_sas();

}  // namespace ostrel::platform

#pragma once

// The stack's media side: the SRTP sessions from the DTLS keys around the RTP
// session of the video section, and the description parts it needs
// (header extensions, SSRC lines).

#include <functional>
#include <memory>
#include <optional>

#include "ostrel/base/random.hpp"
#include "ostrel/rtc/media/session.hpp"
#include "ostrel/rtc/media/srtp.hpp"
#include "ostrel/rtc/sdp.hpp"
#include "ostrel/rtc/stack.hpp"

namespace ostrel::rtc::media {

struct LocalMediaIds {
  std::uint32_t ssrc = 0;
  std::uint32_t rtx_ssrc = 0;
  std::uint16_t first_sequence = 0;
  std::string cname;
};
std::optional<LocalMediaIds> make_media_ids(base::Random& random);

// The offer's video section: our header extensions.
void add_offer_extensions(MediaSection& m);
// The answer's video section: the offered extensions we use, with their ids,
// and (when it sends) our SSRC lines.
void add_answer_attributes(const MediaSection& offer, MediaSection& answer,
                           const LocalMediaIds& ids);
// The id a section gives an extension URI.
std::optional<std::uint8_t> extension_id(const MediaSection& m, std::string_view uri);

class StackMedia {
 public:
  static std::unique_ptr<StackMedia> create(const MediaInfo& info, const MediaSection& remote,
                                            const SrtpKeys& keys, const LocalMediaIds& ids,
                                            std::uint64_t initial_estimate, Time now);

  MediaSession& session() { return session_; }
  const MediaSession& session() const { return session_; }
  // An SRTP or SRTCP datagram; false when it did not authenticate.
  bool handle_datagram(std::span<const std::uint8_t> data, Time now);
  // Protects what the session produced; `send` carries each datagram and
  // `emit` each event.
  void drain(const std::function<void(std::vector<std::uint8_t>)>& send,
             const std::function<void(Event)>& emit);

 private:
  StackMedia(MediaConfig config, Time now, std::unique_ptr<SrtpSession> tx,
             std::unique_ptr<SrtpSession> rx)
      : session_(std::move(config), now), tx_(std::move(tx)), rx_(std::move(rx)) {}
  MediaSession session_;
  std::unique_ptr<SrtpSession> tx_, rx_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace ostrel::rtc::media

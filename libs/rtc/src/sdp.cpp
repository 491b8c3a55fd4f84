/*
 * Turns SDP text into a SessionDescription and writes one back as text. The parser makes a single
 * pass over the lines, and whether a media section has begun decides if ICE, fingerprint and setup
 * values land on the session or on that section. The lookup helpers resolve the two levels, a
 * section's own value winning over the session's. The writer uses them to repeat the resolved
 * values inside each active section, so its output has no session-level copies of them. Syntax
 * errors in essential lines fail the parse, while many optional attributes are dropped or cut to a
 * limit instead.
 */
#include "ostrel/rtc/sdp.hpp"

#include <cstdio>

#include "text.hpp"

namespace ostrel::rtc {

std::string Fingerprint::hex() const {
  std::string s;
  s.reserve(value.size() * 3);
  // Two hex digits and the terminating NUL need three bytes, so a byte value always fits.
  char buf[4];
  for (std::size_t i = 0; i < value.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", value[i]);
    if (i) {
      s += ':';
    }
    s += buf;
  }
  return s;
}

std::string Fingerprint::to_attribute() const {
  return algorithm + " " + hex();
}

// Expects exactly an algorithm and a colon-separated list of two-digit bytes: "SHA-256 AB:01"
// gives "sha-256" and the bytes 0xAB, 0x01. The name is lowercased because parse_sdp compares it
// with "sha-256". One bad byte rejects the whole value.
std::optional<Fingerprint> Fingerprint::parse(std::string_view v) {
  const auto f = split_ws(v);
  if (f.size() != 2 || f[0].size() > 16) {
    return std::nullopt;
  }
  Fingerprint fp;
  fp.algorithm = lower(f[0]);
  const auto bytes = split(f[1], ':');
  if (bytes.size() > 64) {
    return std::nullopt;
  }
  for (auto b : bytes) {
    if (b.size() != 2) {
      return std::nullopt;
    }
    unsigned x = 0;
    const auto [p, ec] = std::from_chars(b.data(), b.data() + 2, x, 16);
    // from_chars succeeds on a valid prefix, so "1G" would pass as 1 without the check that both
    // characters were consumed.
    if (ec != std::errc{} || p != b.data() + 2) {
      return std::nullopt;
    }
    fp.value.push_back(static_cast<std::uint8_t>(x));
  }
  return fp;
}

std::string_view display_text(SdpError e) {
  switch (e) {
    case SdpError::Malformed:
      return "malformed session description";
    case SdpError::BadMedia:
      return "malformed media line";
    case SdpError::BadAttribute:
      return "malformed attribute";
  }
  return "session description error";
}

// Like the three lookups after it, this prefers the section's value and falls back to the
// session's; the result is empty when neither level has one.
std::optional<std::string> SessionDescription::ufrag_of(const MediaSection& m) const {
  return m.ice_ufrag ? m.ice_ufrag : ice_ufrag;
}
std::optional<std::string> SessionDescription::pwd_of(const MediaSection& m) const {
  return m.ice_pwd ? m.ice_pwd : ice_pwd;
}
std::optional<Fingerprint> SessionDescription::fingerprint_of(const MediaSection& m) const {
  return m.fingerprint ? m.fingerprint : fingerprint;
}
std::optional<Setup> SessionDescription::setup_of(const MediaSection& m) const {
  return m.setup ? m.setup : setup;
}

namespace {

// The match is case-sensitive after trimming. Any other word, "holdconn" included, gives nullopt,
// which parse_sdp reports as BadAttribute.
std::optional<Setup> parse_setup(std::string_view v) {
  v = trim(v);
  if (v == "actpass") {
    return Setup::ActPass;
  }
  if (v == "active") {
    return Setup::Active;
  }
  if (v == "passive") {
    return Setup::Passive;
  }
  return std::nullopt;
}

std::string_view setup_name(Setup s) {
  switch (s) {
    case Setup::ActPass:
      return "actpass";
    case Setup::Active:
      return "active";
    case Setup::Passive:
      return "passive";
  }
  return "actpass";
}

std::string_view direction_name(Direction d) {
  switch (d) {
    case Direction::SendRecv:
      return "sendrecv";
    case Direction::SendOnly:
      return "sendonly";
    case Direction::RecvOnly:
      return "recvonly";
    case Direction::Inactive:
      return "inactive";
  }
  return "sendrecv";
}

// Finds the codec entry that the m= line created for this payload type. Null means the text is no
// valid payload type or the m= line did not list it, and callers then ignore the attribute. The
// pointer refers into m.codecs, so it must not be kept while that vector grows.
SdpCodec* codec_for(MediaSection& m, std::string_view pt_text) {
  const auto pt = parse_uint(pt_text, 127);
  if (!pt) {
    return nullptr;
  }
  for (auto& c : m.codecs) {
    if (c.payload_type == *pt) {
      return &c;
    }
  }
  return nullptr;
}

}  // namespace

expected<SessionDescription, SdpError> parse_sdp(std::string_view text) {
  // The limit is 1,048,576 bytes; a text of exactly that size is still accepted.
  if (text.size() > 1 << 20) {
    return make_unexpected(SdpError::Malformed);
  }
  SessionDescription d;
  // The section being filled, null until the first m= line. Attributes seen while it is null
  // belong to the session.
  MediaSection* m = nullptr;
  bool saw_version = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    // The last line may lack a newline. Taking the end of the text as its end puts pos one past
    // the size, which ends the loop.
    if (nl == std::string_view::npos) {
      nl = text.size();
    }
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.empty()) {
      continue;
    }
    if (line.size() < 2 || line[1] != '=') {
      return make_unexpected(SdpError::Malformed);
    }
    const char type = line[0];
    const std::string_view value = line.substr(2);
    if (type == 'v') {
      if (value != "0") {
        return make_unexpected(SdpError::Malformed);
      }
      saw_version = true;
      continue;
    }
    // Only blank lines may come before "v=0".
    if (!saw_version) {
      return make_unexpected(SdpError::Malformed);
    }
    if (type == 'o' && !m) {
      const auto f = split_ws(value);
      if (f.size() >= 3) {
        d.session_id = std::string(f[1].substr(0, 64));
        d.session_version = parse_uint(f[2], ~0ull).value_or(0);
      }
      continue;
    }
    if (type == 'm') {
      // Splitting on single spaces yields empty fields where spaces are doubled, which is why the
      // format loop skips empty entries.
      const auto f = split(value, ' ');
      if (f.size() < 3 || f[0].empty() || f[0].size() > 32) {
        return make_unexpected(SdpError::BadMedia);
      }
      // "port" or "port/count".
      const auto port_text = f[1].substr(0, f[1].find('/'));
      const auto port = parse_uint(port_text, 65535);
      if (!port || d.media.size() >= 16) {
        return make_unexpected(SdpError::BadMedia);
      }
      MediaSection s;
      s.kind = std::string(f[0]);
      s.port = static_cast<std::uint16_t>(*port);
      s.protocol = std::string(f[2]);
      for (std::size_t i = 3; i < f.size(); ++i) {
        if (!f[i].empty()) {
          s.formats.emplace_back(f[i]);
        }
      }
      if (s.formats.size() > 128) {
        return make_unexpected(SdpError::BadMedia);
      }
      // Formats of an application section are not RTP payload types. Elsewhere each numeric format
      // creates a codec holding just its number; later rtpmap, fmtp and rtcp-fb lines fill it in,
      // so they depend on the m= line coming first.
      if (s.kind != "application") {
        for (const auto& fmt : s.formats) {
          if (const auto pt = parse_uint(fmt, 127)) {
            SdpCodec c;
            c.payload_type = static_cast<std::uint8_t>(*pt);
            s.codecs.push_back(std::move(c));
          }
        }
      }
      d.media.push_back(std::move(s));
      // Taken anew after each push_back, since growing d.media may move the sections and leave the
      // earlier pointer dangling.
      m = &d.media.back();
      continue;
    }
    if (type != 'a') {
      continue;
    }
    const auto colon = value.find(':');
    // Without a colon, substr(0, npos) is the whole value, so flags such as "rtcp-mux" get a name
    // and an empty argument.
    const std::string_view name = value.substr(0, colon);
    const std::string_view arg =
        colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
    if (name == "group") {
      const auto f = split_ws(arg);
      if (!f.empty() && f[0] == "BUNDLE") {
        // A later BUNDLE group replaces an earlier one, and at most 31 mids are kept, as index 0
        // is the word BUNDLE.
        d.bundle.clear();
        for (std::size_t i = 1; i < f.size() && i < 32; ++i) {
          d.bundle.emplace_back(f[i]);
        }
      }
    } else if (name == "ice-ufrag" || name == "ice-pwd") {
      const auto v = std::string(trim(arg));
      if (v.empty() || v.size() > 256) {
        return make_unexpected(SdpError::BadAttribute);
      }
      auto& target =
          name == "ice-ufrag" ? (m ? m->ice_ufrag : d.ice_ufrag) : (m ? m->ice_pwd : d.ice_pwd);
      target = v;
    } else if (name == "ice-lite") {
      d.ice_lite = true;
    } else if (name == "fingerprint") {
      auto fp = Fingerprint::parse(arg);
      if (!fp) {
        return make_unexpected(SdpError::BadAttribute);
      }
      // Of several fingerprints keep the SHA-256 one.
      auto& target = m ? m->fingerprint : d.fingerprint;
      // The first fingerprint holds its place until a sha-256 one arrives: sha-1 then sha-256
      // keeps sha-256, and so does the reverse order.
      if (!target || fp->algorithm == "sha-256") {
        target = std::move(fp);
      }
    } else if (name == "setup") {
      auto s = parse_setup(arg);
      if (!s) {
        return make_unexpected(SdpError::BadAttribute);
      }
      (m ? m->setup : d.setup) = s;
    } else if (!m) {
      // Everything handled below is per section. Skipping here is what lets those branches
      // dereference m without a check.
      continue;
    } else if (name == "mid") {
      m->mid = std::string(trim(arg).substr(0, 64));
    } else if (name == "candidate") {
      if (m->candidates.size() < 64) {
        // The full value is passed, "candidate:" prefix included. A candidate that does not parse
        // is dropped and the description still succeeds.
        if (auto c = parse_candidate(value)) {
          m->candidates.push_back(std::move(*c));
        }
      }
    } else if (name == "end-of-candidates") {
      m->end_of_candidates = true;
    } else if (name == "sendrecv") {
      m->direction = Direction::SendRecv;
    } else if (name == "sendonly") {
      m->direction = Direction::SendOnly;
    } else if (name == "recvonly") {
      m->direction = Direction::RecvOnly;
    } else if (name == "inactive") {
      m->direction = Direction::Inactive;
    } else if (name == "rtcp-mux") {
      m->rtcp_mux = true;
    } else if (name == "rtcp-rsize") {
      m->rtcp_rsize = true;
    } else if (name == "sctp-port") {
      const auto p = parse_uint(trim(arg), 65535);
      if (!p) {
        return make_unexpected(SdpError::BadAttribute);
      }
      m->sctp_port = static_cast<std::uint16_t>(*p);
    } else if (name == "sctpmap") {
      // Older form: "a=sctpmap:5000 webrtc-datachannel 1024".
      const auto f = split_ws(arg);
      if (!f.empty()) {
        if (const auto p = parse_uint(f[0], 65535)) {
          m->sctp_port = static_cast<std::uint16_t>(*p);
        }
      }
    } else if (name == "max-message-size") {
      if (const auto p = parse_uint(trim(arg), 0xFFFFFFFFull)) {
        m->max_message_size = static_cast<std::uint32_t>(*p);
      }
    } else if (name == "rtpmap") {
      const auto f = split_ws(arg);
      if (f.size() >= 2) {
        if (SdpCodec* c = codec_for(*m, f[0])) {
          // "111 opus/48000/2" sets the name opus, clock rate 48000 and 2 channels on payload type
          // 111. An unreadable clock rate becomes 0 and an unreadable channel count 1; with no
          // third part, channels stays unset.
          const auto parts = split(f[1], '/');
          c->name = std::string(parts[0].substr(0, 32));
          if (parts.size() > 1) {
            c->clock_rate =
                static_cast<std::uint32_t>(parse_uint(parts[1], 10'000'000).value_or(0));
          }
          if (parts.size() > 2) {
            c->channels = static_cast<std::uint8_t>(parse_uint(parts[2], 255).value_or(1));
          }
        }
      }
    } else if (name == "fmtp") {
      const auto sp = arg.find(' ');
      if (sp != std::string_view::npos) {
        if (SdpCodec* c = codec_for(*m, arg.substr(0, sp))) {
          c->fmtp = std::string(trim(arg.substr(sp + 1)).substr(0, 1024));
        }
      }
    } else if (name == "rtcp-fb") {
      const auto sp = arg.find(' ');
      if (sp != std::string_view::npos) {
        if (SdpCodec* c = codec_for(*m, arg.substr(0, sp))) {
          if (c->rtcp_fb.size() < 16) {
            c->rtcp_fb.emplace_back(trim(arg.substr(sp + 1)));
          }
        }
      }
    } else if (name == "extmap") {
      if (m->extmaps.size() < 32) {
        m->extmaps.emplace_back(arg);
      }
    } else if (name == "ssrc" || name == "ssrc-group") {
      if (m->ssrc_lines.size() < 32) {
        // The attribute name is stored with its argument, so ssrc and ssrc-group lines keep their
        // relative order and can be written back after a plain "a=".
        m->ssrc_lines.push_back(std::string(name) + ":" + std::string(arg));
      }
    } else if (name == "msid") {
      m->msid = std::string(arg);
    }
  }
  // Reached by a text that is empty or holds only blank lines.
  if (!saw_version) {
    return make_unexpected(SdpError::Malformed);
  }
  return d;
}

std::string write_sdp(const SessionDescription& d) {
  std::string s;
  s.reserve(2048);
  auto line = [&s](std::string_view a, std::string_view b = {}) {
    s += a;
    s += b;
    s += "\r\n";
  };
  line("v=0");
  line("o=- ", d.session_id + " " + std::to_string(d.session_version) + " IN IP4 127.0.0.1");
  line("s=-");
  line("t=0 0");
  if (!d.media.empty()) {
    std::string group = "a=group:BUNDLE";
    // The group is built from the sections, not from d.bundle, and leaves out those with port 0:
    // mids 0, 1 and 2 with port 0 on the second give "a=group:BUNDLE 0 2".
    for (const auto& m : d.media) {
      if (m.port != 0) {
        group += " " + m.mid;
      }
    }
    line(group);
  }
  line("a=msid-semantic: WMS");
  // True until one active section has been written. Bundled sections share a transport, so only
  // that section carries candidates. A section with port 0 leaves the loop body early and does not
  // use up the flag.
  bool first = true;
  for (const auto& m : d.media) {
    std::string mline = "m=" + m.kind + " " + std::to_string(m.port) + " " + m.protocol;
    for (const auto& f : m.formats) {
      mline += " " + f;
    }
    line(mline);
    line("c=IN IP4 0.0.0.0");
    // A rejected section still gets its m= line, because offer and answer match sections by
    // position; only its mid follows.
    if (m.port == 0) {
      line("a=mid:", m.mid);
      continue;
    }
    if (!m.is_data()) {
      line("a=rtcp:9 IN IP4 0.0.0.0");
    }
    if (first) {
      for (const auto& c : m.candidates) {
        line("a=", format_candidate(c));
      }
      line("a=end-of-candidates");
    }
    if (const auto u = d.ufrag_of(m)) {
      line("a=ice-ufrag:", *u);
    }
    if (const auto p = d.pwd_of(m)) {
      line("a=ice-pwd:", *p);
    }
    if (const auto fp = d.fingerprint_of(m)) {
      line("a=fingerprint:", fp->to_attribute());
    }
    if (const auto st = d.setup_of(m)) {
      line("a=setup:", setup_name(*st));
    }
    line("a=mid:", m.mid);
    if (m.is_data()) {
      if (m.sctp_port) {
        line("a=sctp-port:", std::to_string(*m.sctp_port));
      }
      if (m.max_message_size) {
        line("a=max-message-size:", std::to_string(*m.max_message_size));
      }
    } else {
      for (const auto& e : m.extmaps) {
        line("a=extmap:", e);
      }
      if (m.direction) {
        line("a=", direction_name(*m.direction));
      }
      if (m.msid) {
        line("a=msid:", *m.msid);
      }
      if (m.rtcp_mux) {
        line("a=rtcp-mux");
      }
      if (m.rtcp_rsize) {
        line("a=rtcp-rsize");
      }
      for (const auto& c : m.codecs) {
        const std::string pt = std::to_string(c.payload_type);
        std::string map = "a=rtpmap:" + pt + " " + c.name + "/" + std::to_string(c.clock_rate);
        // The channel count is written only when set, so a codec parsed without one comes out
        // without one.
        if (c.channels) {
          map += '/';
          map += std::to_string(*c.channels);
        }
        line(map);
        for (const auto& fb : c.rtcp_fb) {
          line("a=rtcp-fb:" + pt + " ", fb);
        }
        if (!c.fmtp.empty()) {
          line("a=fmtp:" + pt + " ", c.fmtp);
        }
      }
      for (const auto& sl : m.ssrc_lines) {
        line("a=", sl);
      }
    }
    first = false;
  }
  return s;
}

}  // namespace ostrel::rtc

#pragma once

// A small reader of the recording file's boxes for tests (and its fuzz
// target): boxes by path, and each fragment's track runs. Every size and
// count is checked against the data before it is used.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::audio::test {

using ByteView = std::span<const std::uint8_t>;

inline std::uint32_t be32(ByteView d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
         (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}
inline std::uint64_t be64(ByteView d, std::size_t at) {
  return (std::uint64_t{be32(d, at)} << 32) | be32(d, at + 4);
}

struct Mp4Box {
  std::string type;
  std::size_t offset = 0;  // of the box header, within what was read
  std::size_t size = 0;    // the whole box
  ByteView payload;        // after the 8-byte header
};

// The boxes one after another; nothing when one's size leaves the data (a
// trailing partial box is dropped when `allow_partial_tail`).
inline std::optional<std::vector<Mp4Box>> read_boxes(ByteView data,
                                                     bool allow_partial_tail = false) {
  std::vector<Mp4Box> boxes;
  std::size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 8) {
      return allow_partial_tail ? std::optional(boxes) : std::nullopt;
    }
    const std::uint32_t size = be32(data, at);
    if (size < 8 || size > data.size() - at) {
      return allow_partial_tail ? std::optional(boxes) : std::nullopt;
    }
    boxes.push_back(Mp4Box{std::string(reinterpret_cast<const char*>(data.data() + at + 4), 4), at,
                           size, data.subspan(at + 8, size - 8)});
    at += size;
  }
  return boxes;
}

// The first box along a path of nested boxes, from the start of `data`.
// `skip` tells how many payload bytes precede the children of a box type
// (full boxes and sample entries).
inline std::optional<Mp4Box> find_box(ByteView data, std::vector<std::string_view> path) {
  ByteView level = data;
  std::optional<Mp4Box> found;
  for (std::string_view name : path) {
    auto boxes = read_boxes(level);
    if (!boxes) {
      return std::nullopt;
    }
    found.reset();
    for (const auto& b : *boxes) {
      if (b.type == name) {
        found = b;
        break;
      }
    }
    if (!found) {
      return std::nullopt;
    }
    std::size_t skip = 0;
    if (name == "stsd") {
      skip = 8;
    } else if (name == "avc1" || name == "hvc1") {
      skip = 78;
    } else if (name == "Opus") {
      skip = 28;
    } else if (name == "dref") {
      skip = 8;
    }
    if (found->payload.size() < skip) {
      return std::nullopt;
    }
    level = found->payload.subspan(skip);
  }
  return found;
}

struct TrackRun {
  std::uint32_t track = 0;
  std::uint64_t base = 0;
  std::int32_t data_offset = 0;
  struct Sample {
    std::uint32_t duration, size, flags;
  };
  std::vector<Sample> samples;
};

struct Fragment {
  std::uint32_t sequence = 0;
  std::size_t moof_offset = 0;
  std::size_t moof_size = 0;
  std::size_t mdat_size = 0;
  std::vector<TrackRun> runs;
};

// Every complete moof + mdat after the initialisation segment.
inline std::optional<std::vector<Fragment>> read_fragments(ByteView file) {
  auto top = read_boxes(file, true);
  if (!top) {
    return std::nullopt;
  }
  std::vector<Fragment> out;
  for (std::size_t i = 0; i < top->size(); ++i) {
    const Mp4Box& moof = (*top)[i];
    if (moof.type != "moof") {
      continue;
    }
    if (i + 1 >= top->size() || (*top)[i + 1].type != "mdat") {
      break;
    }
    Fragment f;
    f.moof_offset = moof.offset;
    f.moof_size = moof.size;
    f.mdat_size = (*top)[i + 1].size;
    auto children = read_boxes(moof.payload);
    if (!children) {
      return std::nullopt;
    }
    for (const auto& c : *children) {
      if (c.type == "mfhd") {
        if (c.payload.size() < 8) {
          return std::nullopt;
        }
        f.sequence = be32(c.payload, 4);
      } else if (c.type == "traf") {
        auto parts = read_boxes(c.payload);
        if (!parts) {
          return std::nullopt;
        }
        TrackRun run;
        for (const auto& p : *parts) {
          if (p.type == "tfhd" && p.payload.size() >= 8) {
            run.track = be32(p.payload, 4);
          } else if (p.type == "tfdt" && p.payload.size() >= 12) {
            run.base = be64(p.payload, 4);
          } else if (p.type == "trun" && p.payload.size() >= 12) {
            const std::uint32_t count = be32(p.payload, 4);
            if (count > (p.payload.size() - 12) / 12) {
              return std::nullopt;
            }
            run.data_offset = static_cast<std::int32_t>(be32(p.payload, 8));
            for (std::uint32_t k = 0; k < count; ++k) {
              const std::size_t at = 12 + 12 * static_cast<std::size_t>(k);
              run.samples.push_back(
                  {be32(p.payload, at), be32(p.payload, at + 4), be32(p.payload, at + 8)});
            }
          }
        }
        f.runs.push_back(std::move(run));
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace ostrel::audio::test

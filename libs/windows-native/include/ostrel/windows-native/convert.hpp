#pragma once

// BGRA to planar 4:2:0 (BT.601, limited range) and NV12 to I420, on the CPU.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/native_error.hpp"

namespace ostrel::windows_native {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using platform::NativeError;

enum class InputFormat : std::uint8_t { I420, NV12 };

// The largest frame the GDI conversion takes.
inline constexpr std::uint32_t kMaxConvertWidth = 1920;
inline constexpr std::uint32_t kMaxConvertHeight = 1080;

// One slice of a frame: whole row pairs of input with their output rows.
// Rows are packed unless a stride is given: then a row (of chroma, a row
// pair) starts that many bytes after the one before, so that a chunk may be
// a part of a wider frame.
struct ConvertChunk {
  ByteView bgra;              // 4 x width x rows bytes
  std::span<std::uint8_t> y;  // width x rows
  std::span<std::uint8_t> u;  // I420: (width / 2) x (rows / 2); NV12: interleaved U, V
  std::span<std::uint8_t> v;  // I420 only; empty for NV12
  std::uint32_t rows = 0;     // even
  std::size_t bgra_stride = 0, y_stride = 0, chroma_stride = 0;  // 0: packed
};

// How a frame is cut: row pairs per chunk for the given number of workers.
struct ChunkPlan {
  std::uint32_t workers = 1;
  std::uint32_t pairs_per_chunk = 0;
  std::uint32_t chunks = 0;
};
ChunkPlan plan_chunks(std::uint32_t height, std::uint32_t workers);
// The processors the system reports as available (1 when unknown), at most 4,
// as read at the first call (kept for the process).
std::uint32_t conversion_workers();

// The smallest share of a frame, in pixels, that is given a thread of its
// own: twice what one thread converts while another is woken and its share
// handed over (some 200,000 pixels at about 4 pixels a nanosecond, measured
// with the convert benchmark). A frame below twice this size is converted
// on the calling thread alone; 1280 x 720 gets two threads and 1920 x 1080
// four.
inline constexpr std::uint64_t kMinPixelsPerThread = 409'600;
// How many threads (the calling one included) convert a frame of this size
// cut into `chunks` chunks: at most one per chunk, at least one.
std::uint32_t conversion_threads(std::uint32_t width, std::uint32_t height, std::uint32_t chunks);

// Converts one chunk (I420 when v is not empty, else NV12).
void bgra_to_420_rows(const ConvertChunk& chunk, std::uint32_t width);

// Converts the chunks on one thread per chunk: the calling thread and
// helpers of the conversion's pool (at most three, started when first needed
// and kept for the process). The chunks are claimed in slices of whole row
// pairs, each slice by exactly one thread; what a helper has not claimed by
// the time the calling thread is free, the calling thread converts itself,
// so a frame never waits for a helper that has not started. Returns once
// every slice is converted. False when a helper could not be started (the
// frame is then not to be used).
bool convert_frame_parallel(std::span<const ConvertChunk> chunks, std::uint32_t width);

// Converts into `out` (exactly w x h x 3 / 2 bytes), which is not cleared
// first: the conversion writes every byte. Sizes as bgra_to_planar_420_with;
// the chunks run on conversion_threads() threads as convert_frame_parallel
// runs them.
expected<void, NativeError> bgra_to_planar_420_into(ByteView bgra, std::uint32_t width,
                                                    std::uint32_t height, bool nv12,
                                                    std::span<std::uint8_t> out,
                                                    std::uint32_t workers);
// Converts the w x h pixels at (x, y) of a frame_width x frame_height
// frame, given as BGRA rows `stride` bytes apart, into those pixels' part of
// the planar frame `out` (frame_width x frame_height x 3 / 2 bytes), which
// keeps the rest as it is. x, y, w and h must be even and the area inside
// the frame; otherwise `Format`, with nothing written. The chunks run as in
// bgra_to_planar_420_into.
expected<void, NativeError> bgra_area_to_planar_420_into(
    ByteView bgra, std::size_t stride, std::uint32_t x, std::uint32_t y, std::uint32_t w,
    std::uint32_t h, std::uint32_t frame_width, std::uint32_t frame_height, bool nv12,
    std::span<std::uint8_t> out, std::uint32_t workers);
// The per-frame form of bgra_to_planar_420: the output buffer is the
// caller's and is kept from frame to frame (resized only when the size
// changes), so a frame costs no allocation and no clearing.
expected<void, NativeError> bgra_to_planar_420_frame(ByteView bgra, std::uint32_t width,
                                                     std::uint32_t height, bool nv12, Bytes& out);

// Width 2..1920 and height 2..1080, both even, input exactly w x h x 4 bytes;
// otherwise Format. Split over conversion_workers() threads.
expected<Bytes, NativeError> bgra_to_planar_420(ByteView bgra, std::uint32_t width,
                                                std::uint32_t height, bool nv12);
// The same with a given worker count (1..4) and without the size ceiling
// (the desktop capture converts larger desktops too); sizes must be even and
// at least 2.
expected<Bytes, NativeError> bgra_to_planar_420_with(ByteView bgra, std::uint32_t width,
                                                     std::uint32_t height, bool nv12,
                                                     std::uint32_t workers);

// Width and height at least 2 and even, input exactly w x h x 3 / 2 bytes.
expected<Bytes, NativeError> nv12_to_i420(ByteView nv12, std::uint32_t width, std::uint32_t height);
// The same into the caller's buffer, kept from frame to frame.
expected<void, NativeError> nv12_to_i420_into(ByteView nv12, std::uint32_t width,
                                              std::uint32_t height, Bytes& out);

}  // namespace ostrel::windows_native

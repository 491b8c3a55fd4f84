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
struct ConvertChunk {
  ByteView bgra;              // 4 x width x rows bytes
  std::span<std::uint8_t> y;  // width x rows
  std::span<std::uint8_t> u;  // I420: (width / 2) x (rows / 2); NV12: interleaved U, V
  std::span<std::uint8_t> v;  // I420 only; empty for NV12
  std::uint32_t rows = 0;     // even
};

// How a frame is cut: row pairs per chunk for the given number of workers.
struct ChunkPlan {
  std::uint32_t workers = 1;
  std::uint32_t pairs_per_chunk = 0;
  std::uint32_t chunks = 0;
};
ChunkPlan plan_chunks(std::uint32_t height, std::uint32_t workers);
// The processors the system reports as available (1 when unknown), at most 4.
std::uint32_t conversion_workers();

// Converts one chunk (I420 when v is not empty, else NV12).
void bgra_to_420_rows(const ConvertChunk& chunk, std::uint32_t width);

// Converts the chunks on threads scoped to this call (one started per chunk
// but the last; the calling thread converts as well, each chunk on exactly one
// thread) and waits for all; no thread outlives the call. False when a thread
// could not be started (the frame is then not to be used).
bool convert_frame_parallel(std::span<const ConvertChunk> chunks, std::uint32_t width);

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

}  // namespace ostrel::windows_native

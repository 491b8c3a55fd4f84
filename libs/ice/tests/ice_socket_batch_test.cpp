// The socket's fast path on real loopback UDP: queued datagrams go out in
// batches with segmentation and come in coalesced, and every datagram of
// every size still arrives whole, once and in order; the rules of send()
// hold for queued datagrams; sent buffers go back to the recycler; wait()
// wakes for either socket, and one that found nothing spares the next read.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ostrel/ice/ice_socket.hpp"

namespace ostrel::ice {
namespace {

using namespace std::chrono_literals;
namespace dc = device_client;
using Bytes = std::vector<std::uint8_t>;

PermissionCheck always() {
  return [](base::MonoTime) { return true; };
}

IceSocket open_socket() {
  auto s = IceSocket::open(dc::NetworkScope::loopback_bound(), std::nullopt, always());
  EXPECT_TRUE(s) << s.error();
  return std::move(*s);
}

Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) {
    b[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  }
  return b;
}

// Reads until `count` datagrams came or a second passed.
std::vector<Bytes> receive_all(IceSocket& s, std::size_t count) {
  std::vector<Bytes> got;
  const auto end = std::chrono::steady_clock::now() + 1s;
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    auto d = s.receive();
    EXPECT_TRUE(d) << d.error();
    if (!d) {
      break;
    }
    if (*d) {
      got.emplace_back((*d)->data.begin(), (*d)->data.end());
      continue;
    }
    s.wait(5ms);
  }
  return got;
}

TEST(IceSocketBatch, EverySizeArrivesWholeOnceAndInOrder) {
  IceSocket a = open_socket();
  IceSocket b = open_socket();
  std::size_t recycled = 0;
  a.set_recycler([&](Bytes&& buffer) {
    ++recycled;
    EXPECT_GE(buffer.capacity(), 1u);
  });
  // Runs of equal sizes (one segmented send each), then every size once.
  std::vector<Bytes> sent;
  for (int run = 0; run < 4; ++run) {
    for (int i = 0; i < 40; ++i) {
      sent.push_back(pattern(1'200, static_cast<std::uint32_t>(sent.size())));
    }
    sent.push_back(pattern(300, static_cast<std::uint32_t>(sent.size())));  // a shorter last one
  }
  for (std::size_t size = 1; size <= kMaxDatagram; size += 37) {
    sent.push_back(pattern(size, static_cast<std::uint32_t>(size)));
  }
  sent.push_back(pattern(kMaxDatagram, 99));
  std::size_t done = 0;
  while (done < sent.size()) {
    // In bursts of 48, as a pump's transmits come, read between bursts so
    // that the receiver's buffer never overflows.
    const std::size_t until = std::min(sent.size(), done + 48);
    for (; done < until; ++done) {
      ASSERT_EQ(a.send(*a.host_addr(), *b.host_addr(), Bytes(sent[done])), IceCode::None);
    }
    ASSERT_EQ(a.flush(), IceCode::None);
  }
  const auto got = receive_all(b, sent.size());
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(got[i], sent[i]) << "datagram " << i;
  }
  EXPECT_EQ(recycled, sent.size());
  RecordProperty("segmented_sends", static_cast<int>(a.segmented_sends()));
  RecordProperty("coalesced_reads", static_cast<int>(b.coalesced_reads()));
  if (a.offload()) {
    EXPECT_GT(a.segmented_sends(), 0u);
    EXPECT_GT(b.coalesced_reads(), 0u);
  }
  // Nothing more.
  auto none = b.receive();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(IceSocketBatch, CoalescedDatagramsOverTheLimitAreDropped) {
  IceSocket a = open_socket();
  IceSocket b = open_socket();
  // A raw socket of the test sends runs of 2,049-byte segments (dropped one
  // by one) between two good datagrams.
  const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  b.host_addr()->to_sockaddr(to);
  auto send_raw = [&](const Bytes& d) {
    ASSERT_EQ(::sendto(raw, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
  };
  send_raw(pattern(kMaxDatagram, 1));
  for (int i = 0; i < 3; ++i) {
    send_raw(pattern(kMaxDatagram + 1, 2));
  }
  send_raw(pattern(10, 3));
  const auto got = receive_all(b, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], pattern(kMaxDatagram, 1));
  EXPECT_EQ(got[1], pattern(10, 3));
  ::close(raw);
  (void)a;
}

TEST(IceSocketBatch, QueuedDatagramsFollowTheSendRules) {
  {
    IceSocket a = open_socket();
    std::size_t recycled = 0;
    a.set_recycler([&](Bytes&&) { ++recycled; });
    // A destination outside the scope closes the socket; the buffer is
    // still handed back.
    const auto outside = *rtc::SocketAddress::parse("192.0.2.1:5000");
    EXPECT_EQ(a.send(*a.host_addr(), outside, Bytes(10)), IceCode::Policy);
    EXPECT_TRUE(a.is_closed());
    EXPECT_EQ(recycled, 1u);
    EXPECT_EQ(a.flush(), IceCode::Closed);
  }
  {
    IceSocket a = open_socket();
    EXPECT_EQ(a.send(*a.host_addr(), *a.host_addr(), Bytes(kMaxDatagram + 1)), IceCode::Resources);
    EXPECT_TRUE(a.is_closed());
  }
  {
    IceSocket a = open_socket();
    const auto elsewhere = *rtc::SocketAddress::parse("127.0.0.1:9");
    EXPECT_EQ(a.send(elsewhere, *a.host_addr(), Bytes(10)), IceCode::Policy);
  }
  {
    // 64 queued datagrams go out without a flush; a send of the span form
    // goes after what was queued.
    IceSocket a = open_socket();
    IceSocket b = open_socket();
    for (std::uint32_t i = 0; i < 64; ++i) {
      ASSERT_EQ(a.send(*a.host_addr(), *b.host_addr(), pattern(100, i)), IceCode::None);
    }
    const Bytes last = pattern(50, 64);
    ASSERT_EQ(a.send(*a.host_addr(), *b.host_addr(), std::span<const std::uint8_t>(last)),
              IceCode::None);
    const auto got = receive_all(b, 65);
    ASSERT_EQ(got.size(), 65u);
    EXPECT_EQ(got[63], pattern(100, 63));
    EXPECT_EQ(got[64], last);
  }
}

TEST(IceSocketBatch, WaitWakesForInputAndNotBefore) {
  IceSocket a = open_socket();
  IceSocket b = open_socket();
  auto start = std::chrono::steady_clock::now();
  b.wait(50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
  std::thread sender([&] {
    std::this_thread::sleep_for(20ms);
    (void)a.send(*a.host_addr(), *b.host_addr(), std::span<const std::uint8_t>(Bytes(5)));
  });
  start = std::chrono::steady_clock::now();
  b.wait(2s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  sender.join();
}

// A wait that found the UDP socket empty spares the next receive() its
// read: a datagram that came since is not read by that one call but by the
// next. A wait that found input leaves the read in place. The wait tells
// whether the caller's descriptor had input.
TEST(IceSocketBatch, AWaitThatFoundNothingSparesTheNextRead) {
  IceSocket a = open_socket();
  IceSocket b = open_socket();
  int fds[2] = {-1, -1};
  ASSERT_EQ(::pipe(fds), 0);
  const auto send_one = [&](std::uint32_t seed) {
    ASSERT_EQ(
        a.send(*a.host_addr(), *b.host_addr(), std::span<const std::uint8_t>(pattern(5, seed))),
        IceCode::None);
    std::this_thread::sleep_for(5ms);
  };
  EXPECT_FALSE(b.wait(5ms, fds[0]));
  send_one(1);
  auto spared = b.receive();
  ASSERT_TRUE(spared);
  EXPECT_FALSE(*spared);
  auto read = b.receive();
  ASSERT_TRUE(read);
  ASSERT_TRUE(*read);
  EXPECT_EQ(Bytes((*read)->data.begin(), (*read)->data.end()), pattern(5, 1));
  // Found input: read at once.
  send_one(2);
  EXPECT_FALSE(b.wait(1s, fds[0]));
  read = b.receive();
  ASSERT_TRUE(read);
  ASSERT_TRUE(*read);
  EXPECT_EQ(Bytes((*read)->data.begin(), (*read)->data.end()), pattern(5, 2));
  // Without a wait before it, every receive reads.
  send_one(3);
  read = b.receive();
  ASSERT_TRUE(read);
  EXPECT_TRUE(*read);
  // The caller's descriptor.
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(b.wait(1s, fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(IceSocketBatch, WaitWakesForTheCallersDescriptor) {
  IceSocket b = open_socket();
  int fds[2] = {-1, -1};
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    (void)::write(fds[1], "x", 1);
  });
  const auto start = std::chrono::steady_clock::now();
  b.wait(20s, fds[0]);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  writer.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace ostrel::ice

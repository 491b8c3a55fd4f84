// The recent-events journal: at most 100 entries stamped in Unix seconds,
// the peer labels, the transfer entries and a broken lock.
#include "journal/journal.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "ostrel/local_stores/services.hpp"
#include "process_services.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;

base::ManualClock clock_at(std::int64_t unix_secs) {
  return base::ManualClock(base::WallTime(std::chrono::seconds(unix_secs)));
}

// 101 pushes one second apart overflow the journal by one: peer-0 is dropped, so the front is
// peer-1 at second 1 and the back peer-100 at second 100.
TEST(Journal, KeepsTheLastHundredEntriesOldestFirst) {
  Journal journal;
  auto clock = clock_at(1'700'000'000);
  for (int i = 0; i < 101; ++i) {
    journal.push(JournalConnectFailed{NamedPeer{"peer-" + std::to_string(i)}}, clock);
    clock.advance(1s);
  }
  const auto entries = journal.entries();
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries.front(),
            (JournalEntry{JournalConnectFailed{NamedPeer{"peer-1"}}, 1'700'000'001}));
  EXPECT_EQ(entries.back(),
            (JournalEntry{JournalConnectFailed{NamedPeer{"peer-100"}}, 1'700'000'100}));
}

TEST(Journal, AClockBefore1970StampsZero) {
  Journal journal;
  // One day before 1970: the stamp is held at 0 rather than wrapping to a huge number.
  auto clock = clock_at(-86'400);
  journal.push(JournalSessionEnded{GuestSupporter{}, 42}, clock);
  ASSERT_EQ(journal.entries().size(), 1u);
  EXPECT_EQ(journal.entries()[0].time, 0u);
}

// An exception thrown inside with_entries leaves the journal unusable for good: the entry "a" is
// no longer returned, the push of "b" is ignored, and neither call throws.
TEST(Journal, PushesAfterAFailureUnderTheLockAreDropped) {
  Journal journal;
  journal.push(JournalRefused{NamedPeer{"a"}});
  try {
    journal.with_entries([](auto&) { throw std::runtime_error("failed while holding the lock"); });
  } catch (const std::runtime_error&) {
  }
  journal.push(JournalRefused{NamedPeer{"b"}});
  EXPECT_TRUE(journal.entries().empty());
}

// 8 threads with 50 pushes each make 400 entries, of which exactly the capacity must remain.
TEST(Journal, ManyThreadsPushAtOnce) {
  Journal journal;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        journal.push(JournalAutoRefused{CodePeer{"123 456 789"}});
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(journal.entries().size(), kJournalCapacity);
}

// Only the exact id "guest_desktop" is special: it takes the given name, or becomes a guest when
// that is empty. Any other id is the label itself and the name is ignored; the comparison is
// case-sensitive.
TEST(Journal, PeerLabels) {
  EXPECT_EQ(journal_peer_name("guest_desktop", ""), SessionLabel(GuestSupporter{}));
  EXPECT_EQ(journal_peer_name("guest_desktop", "Ayşe"), SessionLabel(NamedPeer{"Ayşe"}));
  EXPECT_EQ(journal_peer_name("ctl-7", "Ayşe"), SessionLabel(NamedPeer{"ctl-7"}));
  EXPECT_EQ(journal_peer_name("ctl-7", ""), SessionLabel(NamedPeer{"ctl-7"}));
  EXPECT_EQ(journal_peer_name("Guest_desktop", ""), SessionLabel(NamedPeer{"Guest_desktop"}));
}

// Pins the numbers, so a change that renumbers these kinds fails here.
TEST(Journal, KindNumbersOtherPartsUse) {
  EXPECT_EQ(journal_kind_number(JournalConnected{GuestSupporter{}, false}), 3);
  EXPECT_EQ(journal_kind_number(JournalTransfer{}), 6);
  EXPECT_EQ(journal_kind_number(JournalRefused{GuestSupporter{}}), 7);
  EXPECT_EQ(journal_kind_number(JournalAutoRefused{GuestSupporter{}}), 8);
}

TEST(Journal, FinishedTransfersAndTheStoresRefusalsReachTheProcessJournal) {
  using Outcome = FinishedTransfer::Outcome;
  // The process journal may already hold entries from other tests, so everything is counted from
  // here. That works only while at most 95 are present, since a full journal drops its oldest.
  const auto before = journal_entries().size();
  // The bool arrives inverted in the entry, and the size is kept only for a finished transfer:
  // 1200 stays, while 500 and 9 become 0. Outcome::Other leaves no entry, so four calls give
  // three.
  journal_file_transfer({Outcome::Finished, "a.txt", true, 1200});
  journal_file_transfer({Outcome::Failed, "b.txt", false, 500});
  journal_file_transfer({Outcome::Cancelled, "c.txt", true, 9});
  journal_file_transfer({Outcome::Other, "d.txt", true, 9});
  // Must come before the two store events, which reach the journal through the sink installed
  // here. An event without a name is recorded as a guest.
  install_process_services();
  local_stores::push_journal_event({local_stores::JournalEvent::Kind::BlockedRequest, "bob"});
  local_stores::push_journal_event({local_stores::JournalEvent::Kind::BlockedRequest, {}});
  const auto all = journal_entries();
  ASSERT_EQ(all.size(), before + 5);
  const std::vector<JournalEvent> expected{
      JournalTransfer{"a.txt", false, TransferResult::Done, 1200},
      JournalTransfer{"b.txt", true, TransferResult::Failed, 0},
      JournalTransfer{"c.txt", false, TransferResult::Cancelled, 0},
      JournalAutoRefused{NamedPeer{"bob"}},
      JournalAutoRefused{GuestSupporter{}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(all[before + i].event, expected[i]) << i;
  }
  // The sinks and the clock are process-wide, so they are cleared for the tests that follow.
  local_stores::set_journal_sink({});
  local_stores::set_usage_event_sink({});
  local_stores::set_server_clock({});
}

}  // namespace
}  // namespace ostrel::agent

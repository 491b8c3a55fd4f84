// The version 1 file store over a real root, and the files link with its
// store thread.

#include "ostrel/file-transfer/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "ostrel/base/crypto.hpp"
#include "ostrel/file-protocol/v1/frames.hpp"
#include "ostrel/file-transfer/disk.hpp"
#include "ostrel/file-transfer/files_link.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "session_harness.hpp"
#include "test_files.hpp"

namespace ostrel::file_transfer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace v1 = file_protocol::v1;
namespace rq = v1::request;
namespace rs = v1::response;
using file_protocol::Bytes;
using test::SwitchPermission;

// The limits are, in order, the root, the idle time, the file limit, the session's bytes and the
// number of operations. The scenarios below count on these numbers: 1048577 bytes is one over the
// file limit, four files of 1048576 bytes use up the 4194304 bytes of the session, and the 21st
// operation is refused.
StoreLimits limits_for(const fs::path& root) {
  return StoreLimits{root, 20s, 1048576, 4194304, 20};
}

// A root in its own temporary folder with an opened store over it. The store and the permission
// share one manual clock, so idle time passes only when a test advances it. The helpers encode a
// request, hand it to the store on the calling thread and decode the reply, so no link or thread
// takes part.
struct Store {
  testing::TempDir dir{"ostrel-files-v1"};
  fs::path root = dir / "root";
  std::shared_ptr<base::ManualClock> clock =
      std::make_shared<base::ManualClock>(base::WallTime(std::chrono::seconds(test::kNow)));
  std::shared_ptr<SwitchPermission> permission = std::make_shared<SwitchPermission>(clock);
  // The store gets a pointer to this source, so it is declared before the store: members are
  // destroyed in reverse order, and the store goes first.
  base::SeededRandom random{3};
  std::optional<TransferStore> store;
  // The next id for get() and put(). Ids have to grow within one store, so a test that also sends
  // requests with ids of its own must move this past them before it calls either helper.
  std::uint64_t next_id = 1;

  explicit Store(std::optional<StoreLimits> limits = std::nullopt) {
    // The root has to exist before the store is opened, since a missing one is refused with
    // NotFound.
    fs::create_directories(root);
    auto s = TransferStore::open(limits.value_or(limits_for(root)), permission,
                                 StoreOptions{clock, &random});
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(s) << (s ? 0 : static_cast<int>(s.error()));
    if (s) {
      store.emplace(std::move(*s));
    }
  }

  expected<Bytes, FileCode> raw(const v1::Request& r) {
    // The error of this result means that the store gave no reply frame, as for a frame that does
    // not parse. A refused operation is a reply frame that holds rs::Error.
    return store->handle(*v1::encode_file_control_frame(r));
  }
  // The response to a request (a data frame is reported as Begin{id, size}
  // of its payload, see data()).
  v1::Response ask(const v1::Request& r) {
    auto reply = raw(r);
    EXPECT_TRUE(reply);
    if (!reply) {
      // The test has failed by now; the made-up error with id 0 lets the caller go on with an
      // ordinary response.
      return rs::Error{0, reply.error()};
    }
    auto parsed = v1::parse_response_frame(*reply);
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : v1::Response{rs::Error{0, FileCode::Io}};
  }
  // Any response other than an error gives nullopt, so comparing the result with a code also
  // checks that the request was refused.
  std::optional<FileCode> error_of(const v1::Request& r) {
    const v1::Response resp = ask(r);
    if (const auto* e = std::get_if<rs::Error>(&resp)) {
      return e->code;
    }
    return std::nullopt;
  }
  v1::Response send_data(std::uint64_t id, std::uint64_t offset, std::string_view payload) {
    // The frame is encoded from a view of the payload's bytes, without an extra copy. The offset
    // is the place of the first byte in the whole file, and a put accepts only the next one
    // expected.
    auto frame = v1::encode_data_frame(
        id, offset,
        std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    auto reply = store->handle(*frame);
    EXPECT_TRUE(reply);
    return reply ? *v1::parse_response_frame(*reply) : v1::Response{rs::Error{0, FileCode::Io}};
  }
  // Downloads a whole file; the bytes, or the error code.
  expected<std::string, FileCode> get(const std::string& path) {
    const std::uint64_t id = next_id++;
    const v1::Response begin = ask(rq::Get{id, path});
    if (const auto* e = std::get_if<rs::Error>(&begin)) {
      return make_unexpected(e->code);
    }
    const std::uint64_t size = std::get<rs::Begin>(begin).size;
    std::string bytes;
    while (true) {
      // The acknowledged length doubles as the request for the next piece. For a file of 3000
      // bytes in pieces of 1000, the acks 0, 1000 and 2000 each bring data, and the ack 3000
      // brings the final verdict.
      auto reply = raw(rq::Ack{id, bytes.size()});
      if (!reply) {
        return make_unexpected(reply.error());
      }
      // A data frame is tried first; a reply that is none has to be a response, either an error or
      // the closing Complete.
      if (auto data = v1::parse_data_frame(*reply)) {
        bytes.append(reinterpret_cast<const char*>(data->payload.data()), data->payload.size());
        continue;
      }
      const v1::Response r = *v1::parse_response_frame(*reply);
      if (const auto* e = std::get_if<rs::Error>(&r)) {
        return make_unexpected(e->code);
      }
      // The closing message is checked against what arrived: its size against the one Begin
      // announced, and its digest against the bytes collected here.
      const auto& done = std::get<rs::Complete>(r);
      EXPECT_EQ(done.size, size);
      EXPECT_EQ(done.sha256, hex_lower(base::sha256(bytes)));
      return bytes;
    }
  }
  // Uploads a whole file in pieces of 1000 bytes.
  std::optional<FileCode> put(const std::string& path, std::string_view content,
                              std::optional<std::string> digest = std::nullopt) {
    const std::uint64_t id = next_id++;
    // The size is declared up front, so a taken name or a file over the limit is refused before
    // any data is sent.
    if (auto code = error_of(rq::Put{id, path, content.size()})) {
      return code;
    }
    // Empty content sends no data frame at all: finish follows the put directly, with the digest
    // of zero bytes.
    for (std::size_t at = 0; at < content.size(); at += 1000) {
      const v1::Response r = send_data(id, at, content.substr(at, 1000));
      if (const auto* e = std::get_if<rs::Error>(&r)) {
        return e->code;
      }
    }
    // A digest given by the caller replaces the real one, which is how a test provokes an
    // integrity error.
    const v1::Response r = ask(rq::Finish{id, digest.value_or(hex_lower(base::sha256(content)))});
    if (const auto* e = std::get_if<rs::Error>(&r)) {
      return e->code;
    }
    EXPECT_EQ(std::get<rs::Complete>(r).size, content.size());
    return std::nullopt;
  }
  std::size_t staging_folders() const {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      // Only folders count. A plain file with the prefix, such as the .ostrel-part-0123 of the
      // listing test, leaves the number at 0. The walk covers every depth, because uploads may go
      // to subfolders.
      n += e.is_directory() && e.path().filename().string().starts_with(".ostrel-part-") ? 1 : 0;
    }
    return n;
  }
};

TEST(FileStore, OpeningChecksTheLimits) {
  testing::TempDir dir;
  struct Case {
    const char* what;
    StoreLimits limits;
    bool ok;
  };
  // An existing folder serves as the root of every row but the relative one, so each refusal comes
  // from the limit that the row names. Most bounds are tried just outside, and the last two rows
  // hold the smallest and largest idle time, the latter with the largest sizes and count.
  const fs::path r = dir.path();
  const std::vector<Case> cases{
      {"a relative root", {"relative", 20s, 10, 10, 1}, false},
      {"no operations", {r, 20s, 10, 10, 0}, false},
      {"10,001 operations", {r, 20s, 10, 10, 10001}, false},
      {"an empty file limit", {r, 20s, 0, 10, 1}, false},
      {"a file limit over 256 MiB", {r, 20s, 268435457, 268435457, 1}, false},
      {"a session below the file limit", {r, 20s, 10, 9, 1}, false},
      {"a session over 1 GiB", {r, 20s, 10, 1073741825, 1}, false},
      {"an idle time of 0.5 s", {r, 500ms, 10, 10, 1}, false},
      {"an idle time of 120 s and 1 ns", {r, 120s + 1ns, 10, 10, 1}, false},
      {"an idle time of 121 s", {r, 121s, 10, 10, 1}, false},
      {"an idle time of 1 s", {r, 1s, 10, 10, 1}, true},
      {"an idle time of exactly 120 s", {r, 120s, 268435456, 1073741824, 10000}, true},
  };
  for (const Case& c : cases) {
    // The check on its own and the opening of a store have to agree on each row, and the opening
    // reports any bad limit as "limit".
    EXPECT_EQ(validate_files_limits(c.limits).has_value(), c.ok) << c.what;
    auto p = std::make_shared<SwitchPermission>(system_shared_clock());
    auto s = TransferStore::open(c.limits, p);
    EXPECT_EQ(s.has_value(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(s.error(), FileCode::Limit) << c.what;
    }
  }
  // Neither direction allowed: "denied"; a root that is a link: "io".
  auto none = std::make_shared<SwitchPermission>(system_shared_clock());
  none->set_all(false);
  EXPECT_EQ(TransferStore::open(limits_for(r), none).error(), FileCode::Denied);
  auto any = std::make_shared<SwitchPermission>(system_shared_clock());
  fs::create_directories(r / "real");
  // The link leads to a real folder, so the refusal is due to the link itself and not to a missing
  // target.
  fs::create_directory_symlink(r / "real", r / "link");
  EXPECT_EQ(TransferStore::open(limits_for(r / "link"), any).error(), FileCode::Io);
  EXPECT_EQ(TransferStore::open(limits_for(r / "missing"), any).error(), FileCode::NotFound);
}

TEST(FileStore, ReadyAndChunkSize) {
  Store s;
  s.permission->set(PermissionDirection::Write, false);
  auto ready = v1::parse_response_frame(*s.store->ready_message());
  ASSERT_TRUE(ready);
  // The first two fields follow the permission: reading is allowed and writing was just switched
  // off. The third is the file limit of limits_for.
  EXPECT_EQ(std::get<rs::Ready>(*ready), (rs::Ready{true, false, 1048576, 16366}));
  s.permission->set(PermissionDirection::Write, true);
  // The accepted range is 256 to 16366 with both ends included, so 255 and 16367 are the nearest
  // refused values.
  EXPECT_EQ(s.store->set_chunk_bytes(255).error(), FileCode::Limit);
  EXPECT_EQ(s.store->set_chunk_bytes(16367).error(), FileCode::Limit);
  EXPECT_TRUE(s.store->set_chunk_bytes(256));
  EXPECT_TRUE(s.store->set_chunk_bytes(16366));
  ASSERT_TRUE(s.store->set_chunk_bytes(4096));
  EXPECT_EQ(std::get<rs::Ready>(*v1::parse_response_frame(*s.store->ready_message())).chunk_bytes,
            16366u)
      << "ready always announces 16366";
  test::write_file(s.root / "a.bin", std::string(10000, 'x'));
  const v1::Response begin = s.ask(rq::Get{1, "a.bin"});
  ASSERT_EQ(std::get<rs::Begin>(begin).size, 10000u);
  auto frame = s.raw(rq::Ack{1, 0});
  // The announced size stays fixed, but the data frames obey the size set last: the first piece of
  // 10000 bytes holds 4096.
  EXPECT_EQ(v1::parse_data_frame(*frame)->payload.size(), 4096u);
}

TEST(FileStore, ListsGetsAndPuts) {
  Store s;
  test::write_file(s.root / "b.txt", "bee");
  fs::create_directories(s.root / "docs");
  test::write_file(s.root / "docs" / "c.txt", "sea");
  // Neither this link nor the file with the reserved prefix may show up in the listing, which
  // leaves two entries out of four. A folder is listed with size 0.
  fs::create_symlink(s.root / "b.txt", s.root / "link.txt");
  test::write_file(s.root / ".ostrel-part-0123", "hidden");
  const auto listed = std::get<rs::Listed>(s.ask(rq::List{1, "", ""}));
  ASSERT_EQ(listed.entries.size(), 2u);
  EXPECT_EQ(listed.entries[0], (file_protocol::Entry{"b.txt", false, 3}));
  EXPECT_EQ(listed.entries[1], (file_protocol::Entry{"docs", true, 0}));
  EXPECT_EQ(listed.next, "");
  // The listing above used id 1 without the helper, and get() would otherwise send the same id
  // again and be refused.
  s.next_id = 2;
  EXPECT_EQ(s.get("docs/c.txt"), "sea");
  // Sent by put() as 70 data frames of 1000 bytes, so the upload spans many requests.
  const std::string content(70000, 'q');
  EXPECT_EQ(s.put("docs/new.bin", content), std::nullopt);
  EXPECT_EQ(testing::read_file_text(s.root / "docs" / "new.bin"), content);
  EXPECT_EQ(s.staging_folders(), 0u) << "the staging folder goes after the commit";
  EXPECT_EQ(s.put("empty.txt", ""), std::nullopt);
  EXPECT_TRUE(fs::exists(s.root / "empty.txt"));
}

// Each row is a small session of its own. An ASSERT that fails inside a row leaves only that
// function, so the rows after it still run.
TEST(FileStore, ScenarioTable) {
  struct Case {
    const char* what;
    std::function<void(Store&)> run;
  };
  const std::vector<Case> cases{
      {"a get of a folder or a link is denied",
       [](Store& s) {
         fs::create_directories(s.root / "d");
         test::write_file(s.root / "f", "x");
         // The link leads to a readable file in the same root, which shows that the link itself is
         // refused and not its target.
         fs::create_symlink(s.root / "f", s.root / "l");
         EXPECT_EQ(s.get("d").error(), FileCode::Denied);
         EXPECT_EQ(s.get("l").error(), FileCode::Denied);
         EXPECT_EQ(s.get("missing").error(), FileCode::NotFound);
       }},
      {"a link inside a path is never followed",
       [](Store& s) {
         fs::create_directories(s.dir / "outside");
         test::write_file(s.dir / "outside" / "secret", "s");
         fs::create_directory_symlink(s.dir / "outside", s.root / "out");
         // A link in the middle of a path gives "io", while a link as the last part, in the row
         // above, gives "denied".
         EXPECT_EQ(s.get("out/secret").error(), FileCode::Io);
         EXPECT_EQ(s.put("out/new", "x"), FileCode::Io);
         EXPECT_FALSE(fs::exists(s.dir / "outside" / "new"));
       }},
      {"a put to a name that exists is refused before staging",
       [](Store& s) {
         test::write_file(s.root / "f", "x");
         fs::create_directories(s.root / "d");
         // This link leads nowhere, and a check that follows links would call the name free. The
         // name is taken all the same, so the put is refused.
         fs::create_symlink(s.root / "nowhere", s.root / "l");
         for (const char* name : {"f", "d", "l"}) {
           EXPECT_EQ(s.error_of(rq::Put{s.next_id++, name, 1}), FileCode::Exists) << name;
         }
         EXPECT_EQ(s.staging_folders(), 0u);
       }},
      {"a digest that does not match is integrity, nothing placed",
       [](Store& s) {
         EXPECT_EQ(s.put("x.bin", "content", std::string(64, '0')), FileCode::Integrity);
         EXPECT_FALSE(fs::exists(s.root / "x.bin"));
         EXPECT_EQ(s.staging_folders(), 0u);
       }},
      {"a file that grows during a get is integrity",
       [](Store& s) {
         test::write_file(s.root / "g.bin", std::string(3000, 'g'));
         // With pieces of 1000 bytes the file is delivered by exactly three acks, at 0, 1000 and
         // 2000.
         ASSERT_TRUE(s.store->set_chunk_bytes(1000));
         ASSERT_TRUE(std::holds_alternative<rs::Begin>(s.ask(rq::Get{1, "g.bin"})));
         for (std::uint64_t at = 0; at < 3000; at += 1000) {
           ASSERT_TRUE(v1::parse_data_frame(*s.raw(rq::Ack{1, at})));
         }
         // The file grows after its last piece was delivered but before the final ack, so only the
         // check at the end can notice it.
         std::ofstream(s.root / "g.bin", std::ios::app) << "more";
         EXPECT_EQ(s.error_of(rq::Ack{1, 3000}), FileCode::Integrity);
       }},
      {"ids must grow; an old id aborts the operation in progress",
       [](Store& s) {
         test::write_file(s.root / "a", "abc");
         ASSERT_TRUE(std::holds_alternative<rs::Begin>(s.ask(rq::Get{5, "a"})));
         // Equal is not enough: an id must be greater than the last one. The refusal also drops
         // the running get, which the next line shows.
         EXPECT_EQ(s.error_of(rq::List{5, "", ""}), FileCode::Invalid);
         EXPECT_EQ(s.error_of(rq::Ack{5, 0}), FileCode::Invalid) << "the get was aborted";
       }},
      {"a second operation while one runs is busy, and aborts both",
       [](Store& s) {
         test::write_file(s.root / "a", "abc");
         ASSERT_TRUE(std::holds_alternative<rs::Begin>(s.ask(rq::Get{1, "a"})));
         EXPECT_EQ(s.error_of(rq::Get{2, "a"}), FileCode::Busy);
         // The refused second get took the first one down with it, so its ack finds no operation
         // to serve.
         EXPECT_EQ(s.error_of(rq::Ack{1, 0}), FileCode::Invalid);
       }},
      {"data while idle, out of order or past the size is invalid",
       [](Store& s) {
         const v1::Response idle = s.send_data(1, 0, "x");
         EXPECT_EQ(std::get<rs::Error>(idle).code, FileCode::Invalid);
         ASSERT_TRUE(std::holds_alternative<rs::Ack>(s.ask(rq::Put{2, "p", 4})));
         // The put expects offset 0 first, so a piece at offset 1 would leave a gap.
         EXPECT_EQ(std::get<rs::Error>(s.send_data(2, 1, "x")).code, FileCode::Invalid);
         EXPECT_EQ(s.staging_folders(), 0u) << "the failed put is discarded";
         // The same name can be used again under a new id, because the failed put left nothing
         // behind. Its five bytes below are one more than the declared four.
         ASSERT_TRUE(std::holds_alternative<rs::Ack>(s.ask(rq::Put{3, "p", 4})));
         EXPECT_EQ(std::get<rs::Error>(s.send_data(3, 0, "12345")).code, FileCode::Invalid);
       }},
      {"finish without a put, or of another id, is invalid",
       [](Store& s) {
         EXPECT_EQ(s.error_of(rq::Finish{1, std::string(64, 'a')}), FileCode::Invalid);
         ASSERT_TRUE(std::holds_alternative<rs::Ack>(s.ask(rq::Put{2, "p", 1})));
         EXPECT_EQ(s.error_of(rq::Finish{3, std::string(64, 'a')}), FileCode::Invalid);
         // The finish carried id 3 while put 2 was running; the mismatch discards the put as well.
         EXPECT_EQ(s.staging_folders(), 0u);
       }},
      {"cancel of the last id ends the operation; of another id is invalid",
       [](Store& s) {
         ASSERT_TRUE(std::holds_alternative<rs::Ack>(s.ask(rq::Put{4, "p", 10})));
         EXPECT_EQ(s.staging_folders(), 1u);
         EXPECT_EQ(s.error_of(rq::Cancel{3}), FileCode::Invalid);
         // This put is accepted and not "busy", which shows that the refused cancel ended put 4.
         ASSERT_TRUE(std::holds_alternative<rs::Ack>(s.ask(rq::Put{5, "p", 10})));
         EXPECT_EQ(std::get<rs::Cancelled>(s.ask(rq::Cancel{5})).id, 5u);
         // Zero covers both puts: the one ended by the wrong cancel and the one cancelled
         // properly.
         EXPECT_EQ(s.staging_folders(), 0u);
       }},
      {"write permission lapsing mid-put discards it",
       [](Store& s) {
         ASSERT_TRUE(std::holds_alternative<rs::Ack>(s.ask(rq::Put{1, "p", 4})));
         ASSERT_TRUE(std::holds_alternative<rs::Ack>(s.send_data(1, 0, "12")));
         s.permission->set(PermissionDirection::Write, false);
         // Expired before the next frame: the put is gone, its data "invalid".
         EXPECT_EQ(std::get<rs::Error>(s.send_data(1, 2, "34")).code, FileCode::Invalid);
         EXPECT_EQ(s.staging_folders(), 0u);
         EXPECT_FALSE(fs::exists(s.root / "p"));
         s.permission->set(PermissionDirection::Write, true);
       }},
      {"read permission lapsing mid-get aborts it",
       [](Store& s) {
         test::write_file(s.root / "a", std::string(5000, 'a'));
         ASSERT_TRUE(std::holds_alternative<rs::Begin>(s.ask(rq::Get{1, "a"})));
         s.permission->set(PermissionDirection::Read, false);
         // The two codes differ on purpose of the check: the ack belongs to a get that is already
         // gone, while the new listing is refused for the missing permission.
         EXPECT_EQ(s.error_of(rq::Ack{1, 0}), FileCode::Invalid);
         EXPECT_EQ(s.error_of(rq::List{2, "", ""}), FileCode::Denied);
         s.permission->set(PermissionDirection::Read, true);
       }},
      {"the budgets: file size, session bytes, operations",
       [](Store& s) {
         EXPECT_EQ(s.error_of(rq::Put{s.next_id++, "big", 1048577}), FileCode::Limit);
         test::write_file(s.root / "m", std::string(1048576, 'm'));
         // Four downloads of 1048576 bytes add up to exactly 4194304, the whole session budget, so
         // the fifth cannot begin.
         for (int i = 0; i < 4; ++i) {
           EXPECT_TRUE(s.get("m")) << i;
         }
         EXPECT_EQ(s.get("m").error(), FileCode::Limit) << "4 MiB used";
         // Refused operations count too. The put took id 1 and the five gets ids 2 to 6; the
         // listings 7 to 20 bring the total to 20, and id 21 is one too many.
         while (s.next_id < 21) {
           (void)s.ask(rq::List{s.next_id++, "", ""});
         }
         EXPECT_EQ(s.error_of(rq::List{s.next_id++, "", ""}), FileCode::Limit);
       }},
      {"an idle store aborts its operation after the time-out",
       [](Store& s) {
         ASSERT_TRUE(std::holds_alternative<rs::Ack>(s.ask(rq::Put{1, "p", 4})));
         // One second short of the 20 s limit, the put must survive the check. The next second
         // reaches exactly 20 s, which is already enough to end it.
         s.clock->advance(19s);
         s.store->expire_operation();
         EXPECT_EQ(s.staging_folders(), 1u);
         s.clock->advance(1s);
         s.store->expire_operation();
         EXPECT_EQ(s.staging_folders(), 0u);
         EXPECT_EQ(std::get<rs::Error>(s.send_data(1, 0, "1234")).code, FileCode::Invalid);
       }},
      {"a listing of 32 entries, 33 entries and 4097 entries",
       [](Store& s) {
         for (int i = 0; i < 33; ++i) {
           test::write_file(s.root / ("f" + std::to_string(100 + i)), "");
         }
         const auto page = std::get<rs::Listed>(s.ask(rq::List{1, "", ""}));
         EXPECT_EQ(page.entries.size(), 32u);
         // The files are f100 to f132. A full page names its last entry, f131, as the place to go
         // on from, and the next request hands that name back to get f132.
         EXPECT_EQ(page.next, "f131");
         const auto rest = std::get<rs::Listed>(s.ask(rq::List{2, "", "f131"}));
         EXPECT_EQ(rest.entries.size(), 1u);
         EXPECT_EQ(rest.next, "");
         fs::remove(s.root / "f132");
         // Exactly 32 entries remain, so the page is full but nothing follows it, and no name to
         // continue from is given.
         EXPECT_EQ(std::get<rs::Listed>(s.ask(rq::List{3, "", ""})).next, "");
         // 32 files are left and 4065 are added, which makes 4097. So large a folder is refused
         // outright and not listed in part.
         for (int i = 0; i < 4097 - 32; ++i) {
           test::write_file(s.root / ("g" + std::to_string(i)), "");
         }
         EXPECT_EQ(s.error_of(rq::List{4, "", ""}), FileCode::Limit);
       }},
      {"a frame that does not parse ends the session",
       [](Store& s) {
         const Bytes junk{'F', 0, '{'};
         EXPECT_EQ(s.store->handle(junk).error(), FileCode::Invalid);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreLimits l;
    // A fresh store for each row keeps ids, budgets and files of one scenario out of the next.
    Store s;
    c.run(s);
  }
}

TEST(FileStore, StaleStagingFoldersAreSweptAtOpening) {
  testing::TempDir dir;
  fs::create_directories(dir / "root" / "sub" / ".ostrel-part-00000000000000000000000000000001");
  test::write_file(dir / "root" / "sub" / ".ostrel-part-00000000000000000000000000000001" / "data",
                   "x");
  test::set_age(dir / "root" / "sub" / ".ostrel-part-00000000000000000000000000000001" / "data",
                700);
  // The folder's age is set last, because creating the data file inside it renews the folder's
  // modification time. Both ages of 700 s are past the 600 s at which a staging folder counts as
  // stale.
  test::set_age(dir / "root" / "sub" / ".ostrel-part-00000000000000000000000000000001", 700);
  auto clock =
      std::make_shared<base::ManualClock>(base::WallTime(std::chrono::seconds(test::kNow)));
  auto p = std::make_shared<SwitchPermission>(clock);
  ASSERT_TRUE(TransferStore::open(limits_for(dir / "root"), p, StoreOptions{clock, nullptr}));
  EXPECT_FALSE(fs::exists(dir / "root" / "sub" / ".ostrel-part-00000000000000000000000000000001"));
}

// ---------------------------------------------------------------------------
// The files link

// Waits for the next reply of the link (2 s).
std::variant<std::monostate, Bytes, FileCode> next_reply(FilesLink& link) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < deadline) {
    // try_recv does not wait, so it is polled every millisecond. A FileCode, which tells that the
    // link has ended, is returned like a reply.
    auto r = link.try_recv();
    if (!std::holds_alternative<std::monostate>(r)) {
      return r;
    }
    std::this_thread::sleep_for(1ms);
  }
  // Nothing came in time. Callers see it as a variant that holds neither a frame nor a code.
  return std::monostate{};
}

TEST(FilesLink, ServesTheStoreWithBackPressure) {
  testing::TempDir dir;
  test::write_file(dir / "a.bin", std::string(3000, 'a'));
  auto permission = std::make_shared<SwitchPermission>(system_shared_clock());
  // A file limit of 0 is refused before there is a link, so the caller gets the code directly.
  EXPECT_EQ(check_session_limits(StoreLimits{dir.path(), 20s, 0, 10, 1}, permission).error(),
            FileCode::Limit);
  auto link = check_session_limits(limits_for(dir.path()), permission);
  ASSERT_TRUE(link);
  // The first frame is the ready message, which comes without a request. Each test takes it out
  // first, or it would be mistaken for the reply to its first request.
  auto ready = next_reply(*link);
  ASSERT_TRUE(std::holds_alternative<Bytes>(ready));
  EXPECT_TRUE(std::holds_alternative<rs::Ready>(*v1::parse_response_frame(std::get<Bytes>(ready))));

  EXPECT_EQ(link->set_transfer_chunk_bytes(255).error(), FileCode::Limit);
  EXPECT_EQ(link->set_transfer_chunk_bytes(16367).error(), FileCode::Limit);
  // The data frames of a get hold 1024 bytes until the session sets another size.
  ASSERT_TRUE(link->send(*v1::encode_file_control_frame(rq::Get{1, "a.bin"})));
  ASSERT_TRUE(std::holds_alternative<Bytes>(next_reply(*link)));
  ASSERT_TRUE(link->send(*v1::encode_file_control_frame(rq::Ack{1, 0})));
  auto data = next_reply(*link);
  EXPECT_EQ(v1::parse_data_frame(std::get<Bytes>(data))->payload.size(), 1024u);
  // The new size applies in the middle of a running get: the piece at 1024 holds 512 bytes.
  ASSERT_TRUE(link->set_transfer_chunk_bytes(512));
  ASSERT_TRUE(link->send(*v1::encode_file_control_frame(rq::Ack{1, 1024})));
  data = next_reply(*link);
  EXPECT_EQ(v1::parse_data_frame(std::get<Bytes>(data))->payload.size(), 512u);

  // Too large a frame is dropped with "limit"; the link goes on.
  EXPECT_EQ(link->send(Bytes(16385, 'F')).error(), FileCode::Limit);
  // Only 1536 of the 3000 bytes were fetched, so the get is still in progress. Any reply frame
  // will do here, since the check is only that the link still answers.
  ASSERT_TRUE(link->send(*v1::encode_file_control_frame(rq::List{2, "", ""})));
  EXPECT_TRUE(std::holds_alternative<Bytes>(next_reply(*link)));
  link->close();
  EXPECT_EQ(link->send(*v1::encode_file_control_frame(rq::List{30, "", ""})).error(),
            FileCode::Limit);
}

// The owner's wake-up is called once when set (for what came before), after
// each reply and when the store thread ends.
TEST(FilesLink, WakesItsOwnerForEachReplyAndAtItsEnd) {
  testing::TempDir dir;
  auto permission = std::make_shared<SwitchPermission>(system_shared_clock());
  auto link = check_session_limits(limits_for(dir.path()), permission);
  ASSERT_TRUE(link);
  // Atomic, because the callback may run on the store thread while the test reads the count. The
  // link is declared earlier and destroyed later than this counter, so close() at the end has to
  // stop the thread first.
  std::atomic<int> wakes{0};
  link->set_wake([&] { wakes.fetch_add(1); });
  // At least 1 and not exactly 1: the ready message may arrive at the same moment and add a call.
  EXPECT_GE(wakes.load(), 1);
  ASSERT_TRUE(std::holds_alternative<Bytes>(next_reply(*link)));
  const int before = wakes.load();
  ASSERT_TRUE(link->send(*v1::encode_file_control_frame(rq::List{2, "", ""})));
  ASSERT_TRUE(std::holds_alternative<Bytes>(next_reply(*link)));
  EXPECT_GT(wakes.load(), before);
  const int open = wakes.load();
  link->close();
  EXPECT_GT(wakes.load(), open);
}

// A permission that holds the store thread at its next question while shut.
class Gate final : public TransferPermission {
 public:
  PermissionAnswer answer(PermissionDirection) override {
    // Only the store thread is held, recognised by its name. Questions asked on the test's own
    // thread are answered at once; otherwise the test would block itself. 16 bytes is the longest
    // thread name on Linux with its ending zero.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    if (std::string_view(name) == "leased-file-io") {
      std::unique_lock lock(mutex_);
      ++waiting_;
      // The wait gives up the mutex, so set_open and thread_waiting can run meanwhile. The
      // condition lets the thread straight through an open gate and guards against wake-ups
      // without cause.
      cv_.wait(lock, [&] { return open_; });
      --waiting_;
    }
    // Both directions get the same answer, a time 60 s ahead, which is far longer than the waits
    // in these tests.
    return base::system_clock().mono_now() + 60s;
  }
  void set_open(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
    cv_.notify_all();
  }
  bool thread_waiting() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Open at first, so that the link can start and send its ready message before a test shuts the
  // gate.
  bool open_ = true;
  int waiting_ = 0;
};

TEST(FilesLink, AThirdFrameWaitingIsRefused) {
  testing::TempDir dir;
  auto gate = std::make_shared<Gate>();
  auto link = check_session_limits(limits_for(dir.path()), gate);
  ASSERT_TRUE(link);
  ASSERT_TRUE(std::holds_alternative<Bytes>(next_reply(*link)));
  gate->set_open(false);
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  // The thread must be held before any frame is sent. If it were still running it could take one
  // from the queue, and the third frame would then find room.
  while (!gate->thread_waiting() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(gate->thread_waiting());
  EXPECT_TRUE(link->send(*v1::encode_file_control_frame(rq::List{1, "", ""})));
  EXPECT_TRUE(link->send(*v1::encode_file_control_frame(rq::List{2, "", ""})));
  // Two frames wait and fill the queue. The third is refused at once, without blocking the sender,
  // and gets no reply later.
  EXPECT_EQ(link->send(*v1::encode_file_control_frame(rq::List{3, "", ""})).error(),
            FileCode::Limit);
  gate->set_open(true);
  EXPECT_TRUE(std::holds_alternative<Bytes>(next_reply(*link)));
  EXPECT_TRUE(std::holds_alternative<Bytes>(next_reply(*link)));
}

TEST(FilesLink, EndsWithACodeAndClosesWithinATurn) {
  testing::TempDir dir;
  auto permission = std::make_shared<SwitchPermission>(system_shared_clock());
  auto link = check_session_limits(limits_for(dir.path()), permission);
  ASSERT_TRUE(link);
  ASSERT_TRUE(std::holds_alternative<Bytes>(next_reply(*link)));
  // Both directions lost: the thread ends with "denied", and keeps saying so.
  permission->set_all(false);
  // No request was sent: the waiting thread notices the lost permission by itself.
  auto end = next_reply(*link);
  ASSERT_TRUE(std::holds_alternative<FileCode>(end));
  EXPECT_EQ(std::get<FileCode>(end), FileCode::Denied);
  EXPECT_EQ(std::get<FileCode>(next_reply(*link)), FileCode::Denied);
  EXPECT_EQ(link->send(*v1::encode_file_control_frame(rq::List{1, "", ""})).error(),
            FileCode::Limit);

  // A frame that does not parse ends it with "invalid".
  permission->set_all(true);
  auto second = check_session_limits(limits_for(dir.path()), permission);
  ASSERT_TRUE(second);
  ASSERT_TRUE(std::holds_alternative<Bytes>(next_reply(*second)));
  ASSERT_TRUE(second->send(Bytes{'F', 0, '['}));
  // The link passes on the store's own error for such a frame as its final code.
  EXPECT_EQ(std::get<FileCode>(next_reply(*second)), FileCode::Invalid);

  // Closing a link whose thread waits for a request: joined within a turn.
  auto third = check_session_limits(limits_for(dir.path()), permission);
  ASSERT_TRUE(third);
  ASSERT_TRUE(std::holds_alternative<Bytes>(next_reply(*third)));
  const auto t0 = std::chrono::steady_clock::now();
  third->close();
  // The thread is idle here, waiting for a frame, so it sees the closing quickly and close() can
  // join it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_EQ(std::get<FileCode>(third->try_recv()), FileCode::Io) << "ended without a code";
}

TEST(FilesLink, ClosingNeverWaitsLongerThanOneAndAHalfSeconds) {
  testing::TempDir dir;
  auto gate = std::make_shared<Gate>();
  auto link = check_session_limits(limits_for(dir.path()), gate);
  ASSERT_TRUE(link);
  ASSERT_TRUE(std::holds_alternative<Bytes>(next_reply(*link)));
  gate->set_open(false);  // the thread is held at its next question
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!gate->thread_waiting() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  const auto t0 = std::chrono::steady_clock::now();
  // The held thread cannot see the closing, so close() has to give up on it after its time is
  // over.
  link->close();
  const auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that close() really waited for the thread, with 50 ms of tolerance below
  // the 1.5 s; the upper one leaves room for a busy machine.
  EXPECT_GE(took, 1450ms);
  EXPECT_LT(took, 2000ms);
  gate->set_open(true);  // the left thread sees the closed flag and ends
}

}  // namespace
}  // namespace ostrel::file_transfer

/*
 * Checks that file operations on an opened folder stay beneath it and follow no symbolic link. The
 * fixture builds a root with links leading out of it and a sibling folder that must never be
 * reached, then opens the root as the handle the tests work through. Each fixture test runs twice,
 * once per way of resolving paths, and must give the same results both times. Results are often
 * checked a second time through plain filesystem calls, which do not depend on the code under
 * test. The closing tests cover error mapping, time conversion and opening by full path.
 */
#include "ostrel/platform/confined_files.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "ostrel/testing/files.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Reads at most 1 MiB. A failed read becomes a text that matches no expected content, so the
// comparison fails instead of an empty result being dereferenced.
std::string read_all(const File& f) {
  auto p = f.read_prefix(1 << 20);
  return p ? p->bytes : std::string("<error>");
}

class ConfinedFiles : public ::testing::TestWithParam<PathResolution> {
 protected:
  void SetUp() override {
    // The choice of resolution outlives the fixture object, so it is set before any folder is
    // opened and TearDown puts it back to Kernel for the tests that follow.
    set_path_resolution_for_tests(GetParam());
    fs::create_directories(dir_ / "root/a/b");
    fs::create_directories(dir_ / "outside");
    write(dir_ / "outside/secret", "secret");
    write(dir_ / "root/a/b/file.txt", "hello");
    fs::create_symlink(dir_ / "outside", dir_ / "root/out");
    // Seen from root/a, "../.." is the temporary folder above the root, so a/up/outside/secret
    // would reach the file outside if the link were followed.
    fs::create_directory_symlink("../..", dir_ / "root/a/up");
    // This link stays inside the root. It shows that links are refused as such, not just those
    // that escape.
    fs::create_symlink("b/file.txt", dir_ / "root/a/file_link");
    ASSERT_EQ(::mkfifo((dir_ / "root/fifo").c_str(), 0600), 0);
    auto root = Folder::open_path(dir_ / "root");
    ASSERT_TRUE(root);
    root_ = std::move(*root);
  }
  void TearDown() override { set_path_resolution_for_tests(PathResolution::Kernel); }

  testing::TempDir dir_;
  Folder root_;
};

TEST_P(ConfinedFiles, ResolvesBeneathWithoutLinks) {
  if (GetParam() == PathResolution::Kernel) {
    // Without this check a quiet fallback to the other method would let the Kernel run pass while
    // testing the same code twice.
    EXPECT_EQ(path_resolution(), PathResolution::Kernel) << "Debian 12's kernel has openat2";
  } else {
    EXPECT_EQ(path_resolution(), PathResolution::Components);
  }
  auto f = root_.open_file("a/b/file.txt", {});
  ASSERT_TRUE(f);
  EXPECT_EQ(read_all(*f), "hello");
  auto b = root_.open_folder("a/b");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->open_file("file.txt", {}));

  struct C {
    const char* path;
    IoKind kind;
  };
  // Three groups: paths that meet a link, paths refused for their spelling, and well-formed paths
  // that fail on what is there. The spelling rule holds even where the target would be inside, as
  // with "a/../b", and covers doubled, trailing and leading slashes and the empty path.
  const std::vector<C> refused = {
      {"out", IoKind::LinkRefused},
      {"out/secret", IoKind::LinkRefused},
      {"a/up/outside/secret", IoKind::LinkRefused},
      {"a/file_link", IoKind::LinkRefused},
      {"../outside/secret", IoKind::InvalidInput},
      {"a/../b", IoKind::InvalidInput},
      {"./a", IoKind::InvalidInput},
      {"/etc/passwd", IoKind::InvalidInput},
      {"a//b/file.txt", IoKind::InvalidInput},
      {"a/b/", IoKind::InvalidInput},
      {"", IoKind::InvalidInput},
      {"a/b/missing", IoKind::NotFound},
      {"a/b/file.txt/x", IoKind::NotADirectory},
  };
  for (const C& c : refused) {
    auto r = root_.open_file(c.path, {});
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path << ": " << r.error();
  }
  auto up = root_.open_folder("a/up");
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().kind, IoKind::LinkRefused);
  auto out = root_.open_folder("out");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, IoKind::LinkRefused);
  // A final link is described as a link.
  auto st = root_.stat("a/file_link");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->type, EntryType::Link);
  EXPECT_EQ(root_.stat("a/b")->type, EntryType::Folder);
  EXPECT_EQ(root_.stat("a/b/file.txt")->type, EntryType::File);
  EXPECT_EQ(root_.stat("a/b/file.txt")->size, 5u);
  // Only the last component may be a link when describing an entry. Here the link comes earlier in
  // the path, so it is refused.
  EXPECT_EQ(root_.stat("out/secret").error().kind, IoKind::LinkRefused);
}

TEST_P(ConfinedFiles, MagicLinksAreRefused) {
  // Links under /proc/<pid> such as root and fd/0 are resolved by the kernel to an object
  // directly, not through their text. The first case meets one in the middle of the path, the
  // second at its end.
  auto proc = Folder::open_path("/proc/" + std::to_string(::getpid()));
  ASSERT_TRUE(proc);
  auto through_root = proc->open_file("root/etc/hostname", {});
  ASSERT_FALSE(through_root);
  EXPECT_EQ(through_root.error().kind, IoKind::LinkRefused);
  auto fd = proc->open_file("fd/0", {});
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().kind, IoKind::LinkRefused);
}

TEST_P(ConfinedFiles, OpensOnlyRegularFiles) {
  auto fifo = root_.open_file("fifo", {});  // would block without O_NONBLOCK
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().kind, IoKind::InvalidInput);
  auto folder = root_.open_file("a", {});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, IoKind::IsADirectory);
  // CreateNew must fail on an existing name and leave the content alone, which the read below
  // confirms.
  auto twice = root_.open_file("a/b/file.txt", {Access::Write, Creation::CreateNew, false});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind, IoKind::AlreadyExists);
  EXPECT_EQ(testing::read_file_text(dir_ / "root/a/b/file.txt"), "hello");

  auto fresh = root_.open_file("a/new.bin", {Access::ReadWrite, Creation::CreateNew, false});
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->write_all("abcdef"));
  // Cuts "abcdef" to "abcd"; the reads below rely on these 4 bytes.
  ASSERT_TRUE(fresh->set_length(4));
  ASSERT_TRUE(fresh->flush());
  EXPECT_EQ(fresh->info()->size, 4u);
  std::uint8_t buf[8];
  // Asks for 8 bytes from offset 2, where 2 remain. A short read is a success here, while the
  // exact read of 3 bytes from the same offset is an error.
  EXPECT_EQ(*fresh->read_at(buf, 2), 2u);
  auto eof = fresh->read_exact_at(std::span<std::uint8_t>(buf, 3), 2);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().kind, IoKind::UnexpectedEof);
  auto prefix = fresh->read_prefix(3);
  ASSERT_TRUE(prefix);
  EXPECT_EQ(prefix->bytes, "abc");
  // The prefix is marked cut when the file holds more than was asked for: 3 of 4 bytes is cut,
  // exactly 4 of 4 is not.
  EXPECT_TRUE(prefix->cut);
  EXPECT_FALSE(fresh->read_prefix(4)->cut);
}

TEST_P(ConfinedFiles, LinksAndRenamesNeverReplace) {
  write(dir_ / "root/a/target.txt", "keep");
  auto b = root_.open_folder("a/b");
  ASSERT_TRUE(b);
  // The source is relative to the folder it is called on, the target to the folder passed in, so
  // one call can span two open folders.
  auto link = b->hard_link("file.txt", root_, "a/target.txt");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind, IoKind::AlreadyExists);
  auto rename = b->rename("file.txt", root_, "a/target.txt", Folder::Replace::Never);
  ASSERT_FALSE(rename);
  EXPECT_EQ(rename.error().kind, IoKind::AlreadyExists);
  EXPECT_EQ(testing::read_file_text(dir_ / "root/a/target.txt"), "keep");

  ASSERT_TRUE(b->hard_link("file.txt", root_, "a/linked.txt"));
  // Both names now refer to one file, hence a count of 2. The rename below moves just one of them.
  EXPECT_EQ(root_.stat("a/linked.txt")->links, 2u);
  ASSERT_TRUE(b->rename("file.txt", root_, "a/moved.txt", Folder::Replace::Never));
  EXPECT_EQ(testing::read_file_text(dir_ / "root/a/moved.txt"), "hello");
  ASSERT_TRUE(root_.rename("a/moved.txt", root_, "a/target.txt", Folder::Replace::Allowed));
  EXPECT_EQ(testing::read_file_text(dir_ / "root/a/target.txt"), "hello");
  // Through a link the operations refuse.
  EXPECT_EQ(root_.hard_link("a/target.txt", root_, "out/x").error().kind, IoKind::LinkRefused);
  // The error alone would not prove that nothing was made, so the outside folder is looked at as
  // well.
  EXPECT_FALSE(fs::exists(dir_ / "outside/x"));
}

TEST_P(ConfinedFiles, CreatesAndRemoves) {
  auto made = root_.create_folders("x/y/z");
  ASSERT_TRUE(made);
  // The returned folder is the deepest one, so "f" lands in x/y/z.
  EXPECT_TRUE(made->open_file("f", {Access::Write, Creation::CreateNew, false}));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "root/x/y/z/f"));
  EXPECT_TRUE(root_.create_folders("x/y"));  // already there
  EXPECT_EQ(root_.create_folders("out/z").error().kind, IoKind::LinkRefused);
  EXPECT_FALSE(fs::exists(dir_ / "outside/z"));
  // Unlike create_folders, which accepts what is already there, creating a single folder reports
  // an existing one.
  EXPECT_EQ(root_.create_folder("x").error().kind, IoKind::AlreadyExists);

  EXPECT_EQ(root_.remove_empty_folder("x").error().kind, IoKind::DirectoryNotEmpty);
  EXPECT_EQ(root_.remove_file("x").error().kind, IoKind::IsADirectory);
  ASSERT_TRUE(root_.remove_tree("x"));
  EXPECT_FALSE(fs::exists(dir_ / "root/x"));
  EXPECT_EQ(root_.remove_tree("x").error().kind, IoKind::NotFound);
  // A link to a folder goes as a link; what it points at stays.
  ASSERT_TRUE(root_.remove_tree("out"));
  EXPECT_FALSE(fs::is_symlink(dir_ / "root/out"));
  EXPECT_TRUE(fs::exists(dir_ / "outside/secret"));
  ASSERT_TRUE(root_.remove_file("a/file_link"));
  EXPECT_TRUE(fs::exists(dir_ / "root/a/b/file.txt"));
  // This link points above the root. Following it while removing would take the whole test tree
  // along, so the file's survival shows that just the link went.
  ASSERT_TRUE(root_.remove_tree("a/up"));
  EXPECT_TRUE(fs::exists(dir_ / "root/a/b/file.txt"));
}

TEST_P(ConfinedFiles, Lists) {
  auto listing = root_.list();
  ASSERT_TRUE(listing);
  std::set<std::string> names;
  while (true) {
    auto e = listing->next();
    ASSERT_TRUE(e);
    // There are two layers: the outer result carries a read error, and an empty value inside it
    // marks the end of the listing.
    if (!*e) {
      break;
    }
    ASSERT_TRUE((*e)->info);
    names.insert((*e)->name);
    if ((*e)->name == "out") {
      EXPECT_EQ((*e)->info->type, EntryType::Link);
    } else if ((*e)->name == "a") {
      EXPECT_EQ((*e)->info->type, EntryType::Folder);
      EXPECT_TRUE((*e)->info->modified);
    } else if ((*e)->name == "fifo") {
      EXPECT_EQ((*e)->info->type, EntryType::Other);
    }
  }
  // The exact set also shows that "." and ".." are not listed. A set is used because the order of
  // entries is not fixed.
  EXPECT_EQ(names, (std::set<std::string>{"a", "out", "fifo"}));
  EXPECT_TRUE(root_.flush());
}

INSTANTIATE_TEST_SUITE_P(Resolution, ConfinedFiles,
                         ::testing::Values(PathResolution::Kernel, PathResolution::Components),
                         [](const auto& p) {
                           // These names become part of the test names, where GoogleTest allows no
                           // spaces or punctuation such as dashes.
                           return p.param == PathResolution::Kernel ? "openat2" : "components";
                         });

TEST(ConfinedFilesErrors, KindsOfErrno) {
  struct C {
    int err;
    IoKind kind;
  };
  // Several codes may share one kind, and codes without a kind of their own become Other. The
  // error keeps the raw number too, so EACCES and EPERM stay distinguishable.
  const std::vector<C> cases = {
      {ENOENT, IoKind::NotFound},
      {EACCES, IoKind::PermissionDenied},
      {EPERM, IoKind::PermissionDenied},
      {EEXIST, IoKind::AlreadyExists},
      {ENOTDIR, IoKind::NotADirectory},
      {EISDIR, IoKind::IsADirectory},
      {ENOTEMPTY, IoKind::DirectoryNotEmpty},
      {ENOSPC, IoKind::StorageFull},
      {EDQUOT, IoKind::StorageFull},
      {EFBIG, IoKind::FileTooLarge},
      {EROFS, IoKind::ReadOnlyFileSystem},
      {EINVAL, IoKind::InvalidInput},
      {ENAMETOOLONG, IoKind::InvalidInput},
      {ELOOP, IoKind::LinkRefused},
      {EXDEV, IoKind::CrossesDevices},
      {ENOSYS, IoKind::Unsupported},
      {EOPNOTSUPP, IoKind::Unsupported},
      {EIO, IoKind::Other},
      {EMFILE, IoKind::Other},
      {ENOMEM, IoKind::Other},
  };
  for (const C& c : cases) {
    EXPECT_EQ(IoError::from_errno(c.err), (IoError{c.kind, c.err})) << c.err;
  }
}

TEST(ConfinedFilesErrors, TimesAndHiddenNames) {
  EXPECT_EQ(unix_seconds_of({5, 7}), 5u);
  // Seconds before 1970 give no value, whereas the nanosecond form below clamps: negative times
  // become 0, and 2^62 seconds, too large for 64 bits once multiplied by 10^9, becomes the
  // maximum.
  EXPECT_FALSE(unix_seconds_of({-1, 0}));
  EXPECT_EQ(unix_nanoseconds_of({2, 3}), 2000000003u);
  EXPECT_EQ(unix_nanoseconds_of({-2, 3}), 0u);
  EXPECT_EQ(unix_nanoseconds_of({std::int64_t{1} << 62, 0}), ~std::uint64_t{0});
  testing::TempDir dir;
  fs::create_directory(dir / ".hidden");
  fs::create_directory(dir / "shown");
  EXPECT_TRUE(set_hidden_attribute(dir / ".hidden"));
  EXPECT_FALSE(set_hidden_attribute(dir / "shown"));
  // False covers both a name without a leading dot and a hidden name that does not exist.
  EXPECT_FALSE(set_hidden_attribute(dir / ".missing"));
  auto folder = Folder::open_path(dir.path());
  ASSERT_TRUE(folder);
  fs::create_directory_symlink(dir / "shown", dir / "link");
  // The no-links rule also holds for the last component when a folder is opened by its full path.
  EXPECT_EQ(Folder::open_path(dir / "link").error().kind, IoKind::LinkRefused);
  EXPECT_TRUE(Folder::create_and_open_path(dir / "p/q/r"));
}

}  // namespace
}  // namespace ostrel::platform

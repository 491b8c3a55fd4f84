#include "ostrel/audio/recording.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::audio {
namespace {

TEST(Recording, Labels) {
  const std::pair<std::string, std::string> cases[] = {
      {"Ali / Veli!", "Ali Veli"},
      {"  . . ..  ", "Oturum"},
      {"", "Oturum"},
      {"Çağrı-Merkezi 2", "Çağrı-Merkezi 2"},
      {std::string(50, 'a'), std::string(40, 'a')},
      {"Ayşe\x01\xff Yılmaz", "Ayşe Yılmaz"},
      {std::string(39, 'b') + " c", std::string(39, 'b') + " "},
  };
  for (const auto& [name, label] : cases) {
    EXPECT_EQ(recording_label(name), label) << name;
  }
}

TEST(Recording, TimesAndNames) {
  EXPECT_EQ(recording_time_text(0), "1970-01-01 00-00-00");
  EXPECT_EQ(recording_time_text(1738314307), "2025-01-31 09-05-07");
  EXPECT_EQ(recording_time_text(951782400), "2000-02-29 00-00-00");
  EXPECT_EQ(recording_file_name("Oturum", "2025-01-31 09-05-07", 1),
            "ostrel Oturum 2025-01-31 09-05-07.mp4");
  EXPECT_EQ(recording_file_name("Oturum", "2025-01-31 09-05-07", 2),
            "ostrel Oturum 2025-01-31 09-05-07 2.mp4");
}

TEST(Recording, ReservesTheFirstFreeName) {
  testing::TempDir dir;
  auto first = create_recording_file(dir.path(), "L", "T");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->filename(), "ostrel L T.mp4");
  auto second = create_recording_file(dir.path(), "L", "T");
  EXPECT_EQ(second->filename(), "ostrel L T 2.mp4");
  for (int n = 3; n <= 99; ++n) {
    std::ofstream(dir / recording_file_name("L", "T", n));
  }
  auto full = create_recording_file(dir.path(), "L", "T");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), std::errc::file_exists);
  EXPECT_FALSE(create_recording_file(dir / "missing", "L", "T"));
}

TEST(Recording, TheFolderMustBeARealFolder) {
  testing::TempDir dir;
  auto folder = ensure_recordings_folder(dir.path());
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, dir / "ostrel Kayıtlar");
  EXPECT_TRUE(ensure_recordings_folder(dir.path()));  // already there
  testing::TempDir other;
  std::filesystem::create_directory(other / "target");
  std::filesystem::create_directory_symlink(other / "target", other / "ostrel Kayıtlar");
  EXPECT_FALSE(ensure_recordings_folder(other.path()));
  EXPECT_FALSE(ensure_recordings_folder(dir / "no" / "parents"));
}

TEST(Recording, PartsAreSiblingsOfTheFirstFile) {
  testing::TempDir dir;
  const auto path = dir / "ostrel L T.mp4";
  EXPECT_EQ(recording_part_path(path, 1), path);
  EXPECT_EQ(recording_part_path(path, 2), dir / "ostrel L T (2).mp4");
  EXPECT_EQ(recording_part_path(dir / ".mp4", 3), dir / ".mp4 (3).mp4");
  EXPECT_EQ(recording_part_path(dir / "\xff\xfe.mp4", 2), dir / "kayit (2).mp4");
  EXPECT_FALSE(open_recording_part(path, 1));  // the first file is reserved, not made here
  std::ofstream(path) << "old";
  {
    auto sink = open_recording_part(path, 1);
    ASSERT_TRUE(sink);
    const Bytes b{1, 2, 3};
    ASSERT_TRUE((*sink)->write(b));
  }
  EXPECT_EQ(std::filesystem::file_size(path), 3u);  // truncated, then written
  ASSERT_TRUE(open_recording_part(path, 2));
  EXPECT_FALSE(open_recording_part(path, 2));  // a part is always a new file
}

TEST(Recording, OnlyFilesInTheFolderAreShown) {
  testing::TempDir dir;
  const auto folder = *ensure_recordings_folder(dir.path());
  const auto file = folder / "ostrel L T.mp4";
  std::ofstream(file) << "x";
  std::filesystem::create_directory(folder / "sub");
  std::ofstream(folder / "sub" / "f.mp4") << "x";
  std::ofstream(folder / "q\"uote.mp4") << "x";
  std::filesystem::create_symlink(file, folder / "link.mp4");
  EXPECT_TRUE(is_recording_in_folder(file, folder));
  const std::filesystem::path refused[] = {
      "ostrel L T.mp4",                          // relative
      folder / "sub" / ".." / "ostrel L T.mp4",  // a parent component
      folder / "q\"uote.mp4",                    // a double quote
      folder / "sub" / "f.mp4",                  // in a subfolder
      folder / "sub",                            // a folder
      folder / "missing.mp4",                    // missing
      folder / "link.mp4",                       // a link
      dir / "elsewhere.mp4",
  };
  for (const auto& p : refused) {
    EXPECT_FALSE(is_recording_in_folder(p, folder)) << p;
  }
}

}  // namespace
}  // namespace ostrel::audio

// Files: errors, temporary and pending files, on every system (POSIX's
// own in files_posix_test.cpp, Windows' in platform_windows_test.cpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "base/error.h"
#include "platform/files.h"
#include "testing/process.h"

namespace morlo {
namespace {

// Whether anything is at path, a link not followed.
bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

TEST(Files, ErrorsReadLikeSystemErrors) {
  auto r = ReadFile("/nonexistent/file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "open /nonexistent/file: no such file or directory");
  auto w = WriteFileAtomic("/nonexistent/dir/file", "x");
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().What().find("no such file or directory"), std::string::npos);
}

// Sizes are 64-bit on every build: a file of 4 GiB and some bytes is no small
// file where size_t has 32 bits. The files are sparse: they take no space.
TEST(Files, BoundsHoldForSizesPast32Bits) {
  testing::TempDir dir;
  constexpr uint64_t kBound = 16 << 20;
  struct Case {
    uint64_t size;
    bool read;
  } cases[] = {
      {kBound, true},
      {kBound + 1, false},
      {uint64_t{1} << 31, false},
      {(uint64_t{1} << 32) - 1, false},
      {uint64_t{1} << 32, false},
      {(uint64_t{1} << 32) + 1, false},
      {(uint64_t{1} << 32) + kBound, false},
  };
  for (const auto& c : cases) {
    std::string path = dir.Write("sparse", "");
    {
      // Not resize_file: the Windows library's refuses 2 GiB and more.
      std::ofstream out(std::filesystem::path(path), std::ios::binary);
      out.seekp(static_cast<std::streamoff>(c.size - 1));
      out.put('\0');
      ASSERT_TRUE(out.flush()) << c.size;
    }
    EXPECT_EQ(RegularFileSize(path), c.size) << c.size;
    for (bool regular : {true, false}) {
      auto got = regular ? ReadRegularFile(path, kBound) : ReadFile(path, kBound);
      if (c.read) {
        ASSERT_TRUE(got) << c.size << ": " << got.error().What();
        EXPECT_EQ(got->size(), c.size);
      } else {
        ASSERT_FALSE(got) << c.size;
        EXPECT_EQ(got.error().What(), "read " + path + ": file too large: more than 16777216 bytes") << c.size;
        EXPECT_EQ(got.error().Code(), EFBIG) << c.size;
      }
    }
  }
}

TEST(TempFile, UnnamedFilesAreNamedWhenLinkedOrPlaced) {
  testing::TempDir dir;
  auto names = [&](uint64_t n) { return dir.path() + "/t" + std::to_string(n % 1000); };
  auto listing = [&] {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  auto f = TempFile::Create({.names = names, .shown = dir.path() + "/t*", .unnamedIn = dir.path()});
  ASSERT_TRUE(f) << f.error().What();
  if (!f->Name().empty()) GTEST_SKIP() << "no unnamed files on the file system of " << dir.path();
  EXPECT_EQ(f->Shown(), dir.path() + "/t*");
  ASSERT_TRUE(WriteAll(f->Fd(), "content", f->Shown()));
  EXPECT_EQ(listing(), std::vector<std::string>{});
  // A link cannot replace a file.
  dir.Write("target", "old");
  auto refused = f->Place(dir.path() + "/target");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "link " + dir.path() + "/target: file exists");
  ASSERT_TRUE(f->Place(dir.path() + "/new"));
  EXPECT_EQ(dir.Read("new"), "content");

  auto g = TempFile::Create({.names = names, .unnamedIn = dir.path()});
  ASSERT_TRUE(g);
  ASSERT_TRUE(g->Link());
  EXPECT_TRUE(g->Name().starts_with(dir.path() + "/t")) << g->Name();
  ASSERT_TRUE(g->Place(dir.path() + "/target"));  // renamed over it
  EXPECT_EQ(listing(), (std::vector<std::string>{"new", "target"}));
}

// A pending file is locked while its writer lives: cleaning by its prefix
// takes the dead writers' files only, and names of other shapes never.
TEST(TempFile, PendingFilesOfDeadWritersGo) {
  testing::TempDir dir;
  const std::string prefix = dir.path() + "/.tool.update-";
  auto live = CreatePendingFile(prefix);
  ASSERT_TRUE(live) << live.error().What();
  if (live->Name().empty()) {
    ASSERT_TRUE(live->Link());
  }
  std::string dead = dir.Write(".tool.update-Ab12Zz", "half a download");
  const char* others[] = {".tool.update-Ab12Z", ".tool.update-Ab12Zzz", ".tool.update-Ab_2Zz", "tool.update-Ab12Zz",
                          ".tool.tmp-Ab12Zz"};
  for (const char* other : others) dir.Write(other, "not a pending file");
  RemoveStalePendingFiles(prefix);
  EXPECT_TRUE(Exists(live->Name()));
  EXPECT_FALSE(Exists(dead));
  for (const char* other : others) EXPECT_TRUE(Exists(dir.path() + "/" + other)) << other;
}

}  // namespace
}  // namespace morlo

/*
 * Checks file handles against real files in the temporary directory and against in-memory ports
 * and buffers filled with noise, so that a misplaced read shows up as wrong bytes. The expected
 * bytes are cut from the same clip by offset. The last test goes the other way: it writes through
 * a wide name and reads the result back with the standard library's view of the folder.
 */
#include <filesystem>
#include <fstream>

#include "osclfile.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

Bytes readNext(const OsclFile& file, unsigned size) {
  Bytes bytes(size);
  bytes.resize(OSCL_FileRead(bytes.data(), 1, size, file.get()));
  return bytes;
}

// Positions run 256, 2256, 10 and 20. The seek by -21 would land before the start, so it must fail
// and leave the position at 20. The handles are declared after the clip and the port, so they are
// closed while both still exist.
TEST(FileLayer, EveryKindOfHandleReadsAndSeeksAlike) {
  Bytes clip = noise(5000);
  const std::string path = writeClip("noise.bin", clip);
  MemoryPort port(clip);
  std::vector<OsclFile> files;
  files.emplace_back(OSCL_FileOpen(path.c_str(), "rb", 0));
  files.emplace_back(OSCL_FileOpen(path.c_str(), "uncached", 0));
  files.emplace_back(OSCL_FileOpen(&port, 1024));
  files.emplace_back(OSCL_FileOpen(&port, 0));
  files.emplace_back(OSCL_FileOpen(clip.data(), clip.size(), 0));
  for (const OsclFile& file : files) {
    EXPECT_EQ(readNext(file, 256), slice(clip, 0, 256));
    EXPECT_EQ(readNext(file, 2000), slice(clip, 256, 2000));
    ASSERT_EQ(OSCL_FileSeek(file.get(), -2246ULL, 1), 0);
    EXPECT_EQ(readNext(file, 10), slice(clip, 10, 10));
    EXPECT_EQ(OSCL_FileSeek(file.get(), -21ULL, 1), -1);
    EXPECT_EQ(OSCL_FileTell(file.get()), 20U);

    Bytes tail(100);
    // The result is used as a byte count: 30 bytes remain from 4970, and an answer of three items
    // of ten would cut the tail too short.
    tail.resize(OSCL_FileSeekRead(tail.data(), 10, 10, file.get(), -30ULL, 2));
    EXPECT_EQ(tail, slice(clip, 4970));
    EXPECT_EQ(readNext(file, 1), Bytes());
    EXPECT_EQ(OSCL_IsFileOpen(file.get()), &file == &files.back());
  }
}

// Two handles take turns over one port, so each must keep its own place, and a request that the
// port answers with 150 bytes at most must be continued.
TEST(FileLayer, CachedHandlesShareAPortThatReadsShort) {
  const Bytes clip = noise(5000);
  MemoryPort port(clip, {.maxRead = 150});
  const std::array files = {OsclFile(OSCL_FileOpen(&port, 1024)), OsclFile(OSCL_FileOpen(&port, 1024))};
  for (size_t offset = 0; offset < clip.size(); offset += 100) {
    for (const OsclFile& file : files) ASSERT_EQ(readNext(file, 100), slice(clip, offset, 100));
  }
}

// A port whose clip is still being recorded tells as its length what has arrived so far.
TEST(FileLayer, ReadsOnAsThePortsLengthGrows) {
  const Bytes clip = noise(5000);
  MemoryPort port(clip, {.arrived = 1000, .growingLength = true});
  const OsclFile file(OSCL_FileOpen(&port, 1024));
  Bytes all;
  // `next` starts empty, so the port advances once before the first read, and later only after a
  // read that gave nothing.
  for (Bytes next; all.size() < clip.size() && (!next.empty() || port.advance(1000));) {
    next = readNext(file, 100);
    all.insert(all.end(), next.begin(), next.end());
  }
  EXPECT_EQ(all, clip);
}

TEST(FileLayer, WritesAndDeletesByAWideName) {
  std::string folder = std::filesystem::temp_directory_path() / "sarnXXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  // Cut to its low byte, U+012F would be a slash, and the name that of this file.
  std::filesystem::create_directory(folder + "/a");
  std::ofstream(folder + "/a/b") << "keep";
  const FILESOURCE_STRING name((std::wstring(folder.begin(), folder.end()) + L"/a\u012Fb").c_str());

  std::string text = "abcdef";
  OsclFile file(OSCL_FileOpen(name, L"w+", 0));
  EXPECT_EQ(OSCL_FileWrite(text.data(), 1, 6, file.get()), 6U);
  // Here the origin comes before the offset, the reverse of OSCL_FileSeek: "abc" goes to byte 4,
  // which makes "abcdabc".
  EXPECT_EQ(OSCL_FileSeekWrite(file.get(), 0, 4, text.data(), 1, 3), 3U);
  EXPECT_FALSE(OSCL_CheckEndOfFile(file.get()));
  EXPECT_EQ(OSCL_FileSeek(file.get(), 1, SARN_FILE_END), 0);
  EXPECT_TRUE(OSCL_CheckEndOfFile(file.get()));
  file.reset(OSCL_FileOpen(name, L"a", 0));
  EXPECT_EQ(OSCL_FileWrite(text.data(), 1, 1, file.get()), 1U);
  // The literal is split because a hex escape would otherwise swallow the "b" that follows.
  EXPECT_EQ(readFile(folder + "/a\xC4\xAF"
                              "b"),
            Bytes(ByteBuilder().text("abcdabca")));
  EXPECT_EQ(OSCL_FileSize(name), 8U);
  EXPECT_GT(OSCL_GetFileSysFreeSpace(name), 0U);

  EXPECT_TRUE(OSCL_FileDelete(name));
  EXPECT_FALSE(OSCL_FileExists(name));
  EXPECT_TRUE(std::filesystem::exists(folder + "/a/b"));
  EXPECT_EQ(OSCL_FileOpen(folder.c_str(), "rb", 0), nullptr);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sarn::test

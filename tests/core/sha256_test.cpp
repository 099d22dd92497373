// SHA-256 fed in pieces: the published test vectors, pieces of any size,
// and files read from an offset.

#include "core/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tavo {
namespace {

// Each vector is fed in pieces of 1, 7, 64 (one block), 4096 and one piece larger than the input,
// so partial blocks are buffered below, at and above the block size. The empty input skips the
// loop and is hashed by Finish alone.
TEST(Sha256Test, KnownDigestsWhateverThePieces) {
  const std::string million(1000000, 'a');
  struct Case {
    std::string bytes;
    const char* digest;
  } cases[] = {
      {"", Sha256::kEmpty},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{4096}, c.bytes.size() + 1}) {
      Sha256 h;
      for (size_t at = 0; at < c.bytes.size(); at += piece)
        h.Update(std::string_view(c.bytes).substr(at, piece));
      EXPECT_EQ(h.Size(), c.bytes.size());
      EXPECT_EQ(h.Finish(), c.digest) << c.bytes.size() << " bytes in pieces of " << piece;
      // Finish starts over.
      EXPECT_EQ(h.Finish(), Sha256::kEmpty);
    }
  }
}

TEST(Sha256Test, FilesAndDescriptorsFromAnOffset) {
  test::TempDir dir;
  std::string bytes = "xyzabc";
  std::string path = dir.Write("f.nc", bytes);
  std::string digest;
  std::uint64_t size = 0;
  ASSERT_TRUE(Sha256OfFile(path, digest, size));
  Sha256 whole;
  whole.Update(bytes);
  EXPECT_EQ(digest, whole.Finish());
  EXPECT_EQ(size, 6u);

  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Hashing from offset 3 of "xyzabc" covers only "abc", so the known abc digest comes out.
  // Sha256UpdateFromFd then adds those bytes to a hash already holding "xyz". After both calls the
  // descriptor's position is still 0.
  ASSERT_TRUE(Sha256OfFd(fd, 3, digest, size));
  EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(size, 3u);
  // Continuing a hash begun elsewhere; the descriptor's position stays.
  Sha256 h;
  h.Update("xyz");
  ASSERT_TRUE(Sha256UpdateFromFd(h, fd, 3));
  EXPECT_EQ(h.Size(), 6u);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  ::close(fd);
  // A missing file makes Sha256OfFile return false.
  EXPECT_FALSE(Sha256OfFile(dir / "missing.nc", digest, size));
}

}  // namespace
}  // namespace tavo

#pragma once
// SHA-256 of bytes that come in pieces: a transfer feeds each block it reads
// or writes, and the digest is taken once at its end. Nothing is allocated
// per piece; the one context is made with the object.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tavo {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  // Starts over, as for a new object.
  void Reset();
  void Update(std::span<const unsigned char> bytes);
  void Update(std::string_view bytes);
  // Bytes fed since the last Reset.
  std::uint64_t Size() const { return size_; }
  // The digest as 64 lower-case hex digits; the object then starts over.
  std::string Finish();

  // The digest of no bytes at all.
  static constexpr const char* kEmpty =
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  std::uint64_t size_ = 0;
};

// Feeds hash what the descriptor holds from offset on, read with pread in
// fixed blocks (the descriptor's own position is left alone). False when a
// read fails.
bool Sha256UpdateFromFd(Sha256& hash, int fd, std::uint64_t offset);
// Digest and size of what the descriptor holds from offset on, read with
// pread in fixed blocks (the descriptor's own position is left alone).
// False when a read fails.
bool Sha256OfFd(int fd, std::uint64_t offset, std::string& digest, std::uint64_t& size);
// The same for a whole file (path text, through the path layer).
bool Sha256OfFile(std::string_view pathText, std::string& digest, std::uint64_t& size);

}  // namespace tavo

/*
 * Computes SHA-256 through OpenSSL's EVP interface, with the context behind a pointer so it is
 * made once per object. Reset sets the context up, Update feeds it and counts bytes, and Finish
 * turns the digest into hex and resets. The descriptor helpers feed an object block by block with
 * pread, and the file helper opens the path through HostFs.
 */
#include "core/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/host_fs.h"

namespace tavo {

struct Sha256::Context {
  // EVP_MD_CTX_new can return null; every method checks ctx, so a failed allocation gives an empty
  // digest and nothing else.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  Reset();
}

// These are defaulted here, where Context is complete. A moved-from object holds a null context_,
// which every method tolerates.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Reset() {
  size_ = 0;
  if (context_ && context_->ctx) EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr);
}

void Sha256::Update(std::span<const unsigned char> bytes) {
  if (bytes.empty() || !context_ || !context_->ctx) return;
  EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void Sha256::Update(std::string_view bytes) {
  Update(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::string Sha256::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::string hex;
  // When finalising fails, hex stays empty.
  if (context_ && context_->ctx && EVP_DigestFinal_ex(context_->ctx, digest, &length) == 1) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
      hex += kDigits[digest[i] >> 4];
      hex += kDigits[digest[i] & 15];
    }
  }
  // The reset makes the object reusable and brings Size back to 0.
  Reset();
  return hex;
}

bool Sha256UpdateFromFd(Sha256& hash, int fd, std::uint64_t offset) {
  std::array<unsigned char, 64 * 1024> block;
  for (;;) {
    // pread at an explicit offset leaves the descriptor's position alone. EINTR is retried, and 0
    // means end of file.
    ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    hash.Update(std::span(block.data(), static_cast<size_t>(n)));
    offset += static_cast<std::uint64_t>(n);
  }
}

bool Sha256OfFd(int fd, std::uint64_t offset, std::string& digest, std::uint64_t& size) {
  Sha256 hash;
  if (!Sha256UpdateFromFd(hash, fd, offset)) return false;
  // Size must be read before Finish, which resets it to 0.
  size = hash.Size();
  digest = hash.Finish();
  return true;
}

bool Sha256OfFile(std::string_view pathText, std::string& digest, std::uint64_t& size) {
  int fd = HostFs::OpenFd(pathText, O_RDONLY);
  if (fd < 0) return false;
  bool ok = Sha256OfFd(fd, 0, digest, size);
  ::close(fd);
  return ok;
}

}  // namespace tavo

#pragma once
// Versions of programs kept by their content: each version once, named by
// the SHA-256 of its bytes, as <root>/<first 2 hex digits>/<64 hex digits>
// (read-only files). A version is written to a temporary file beside its
// place, synced and renamed into it, so a version is either complete or not
// there; temporary files of a store that was killed are removed by the next
// Start. A version already kept is not written again: its file time is
// renewed instead, so a version's time is the last time it was put.
//
// Retention: Prune removes versions not put for a number of days, and then,
// while the store is larger than a bound, the ones put longest ago. A
// version the caller says is in use (for instance still named by the
// transfer journal) is never removed, even when that leaves the store above
// its bound.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavo {

class VersionStore {
 public:
  // The shortest prefix of a hash that Find and Open look up.
  static constexpr std::size_t kMinPrefix = 4;

  // root: path text of the store's directory.
  explicit VersionStore(std::string_view root);

  // Makes the directory when it is missing and removes the temporary files
  // of stores that were cut off (a file a store in another process is still
  // writing is left alone). False with a Norwegian text when the directory
  // cannot be made.
  bool Start(std::string& error);

  // Keeps what the file (path text) holds as a version; hash is its SHA-256
  // in lower-case hex. False with a Norwegian text when the file cannot be
  // read or the version not written (nothing of it is then left in the
  // store).
  bool Put(std::string_view pathText, std::string& hash, std::string& error);

  bool Has(std::string_view hash) const;

  enum class Lookup { kFound, kMissing, kAmbiguous, kInvalid };
  // The full hash of a version given by its hash or a unique prefix of at
  // least kMinPrefix hex digits (any letter case). kInvalid for a text that
  // is no such prefix.
  Lookup Find(std::string_view hashOrPrefix, std::string& hash) const;
  // Opens a version (hash or unique prefix) for reading: its descriptor,
  // with hash set, or -1 with a Norwegian text in error.
  int Open(std::string_view hashOrPrefix, std::string& hash, std::string& error) const;
  // Path text of the version with this hash.
  std::string PathOf(std::string_view hash) const;

  struct Retention {
    int days = 0;                // versions not put for this long go; 0: none go by age
    std::uint64_t maxBytes = 0;  // the store's bound; 0: none
  };
  struct PruneResult {
    std::size_t removed = 0;
    std::uint64_t removedBytes = 0;
    std::size_t kept = 0;
    std::uint64_t keptBytes = 0;
  };
  // Applies the retention at now. inUse (may be empty) tells of a hash
  // whether its version must stay.
  PruneResult Prune(const Retention& retention,
                    const std::function<bool(const std::string& hash)>& inUse,
                    std::chrono::system_clock::time_point now);

  const std::string& Root() const { return root_; }

 private:
  bool Write(int source, const std::string& hash, std::string& error);

  std::string root_;  // with its trailing separator
};

}  // namespace tavo

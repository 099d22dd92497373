/*
 * Keeps program versions as read-only files named by the 64-digit lowercase SHA-256 of their
 * bytes, each in a shard directory named by the hash's first two digits. Start must run first: it
 * creates the root and deletes what interrupted writes left in the shards. Put hashes a file and
 * either reuses a version of the same size, refreshing its time, or copies it through Write into
 * an AtomicFile, hashing again on the way and retrying when the source changed. Find and Open
 * resolve a full hash or a prefix; Prune removes versions by age, then oldest first by total size,
 * sparing those inUse reports.
 */
#include "programs/version_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/host_fs.h"
#include "core/path_text.h"
#include "core/sha256.h"

namespace tavo {
namespace {

constexpr std::size_t kHashDigits = 64;
constexpr std::size_t kCopyBlock = 64 * 1024;
// A file that changes while it is put is read again, this many times in
// all.
constexpr int kPutAttempts = 3;

// Accepts only lowercase digits, so Find lowers its input first; the empty text passes, so callers
// check the length.
bool IsHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool IsHash(std::string_view name) {
  return name.size() == kHashDigits && IsHex(name);
}

// A directory of the store: the first two digits of its versions' hashes.
bool IsShard(std::string_view name) {
  return name.size() == 2 && IsHex(name);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Reads errno at the moment of the call, so it has to come before any other call that may change
// errno.
std::string Errno() {
  return std::strerror(errno);
}

// Syncs a directory (path text), so that a name made in it outlives a
// power failure.
void SyncDirectory(std::string_view dirText) {
  // Best effort: a failed open or fsync is ignored.
  int fd = HostFs::OpenFd(dirText, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// root_ always ends with its delimiter; root_.back() is reused as the delimiter between shard and
// name.
VersionStore::VersionStore(std::string_view root) : root_(IncludeTrailingDelimiter(root)) {}

// For a hash starting "ab" this is root_ + "ab" + delimiter + the whole hash.
std::string VersionStore::PathOf(std::string_view hash) const {
  return root_ + std::string(hash.substr(0, 2)) + root_.back() + std::string(hash);
}

bool VersionStore::Start(std::string& error) {
  if (!HostFs::DirectoryExists(root_) && !HostFs::ForceDirectories(root_)) {
    error = "Kan ikke lage versjonskatalogen " + HostFs::ShownPath(root_) + ": " + Errno();
    return false;
  }
  // Shard names are gathered before any deletion, so entries are not removed during the listing.
  std::vector<std::string> shards;
  HostFs::ForEachEntry(root_ + "*", HostFs::EntryKind::Directories,
                       [&](const std::string& name, const HostFs::EntryInfo&) {
                         if (IsShard(name)) shards.push_back(name);
                         return true;
                       });
  for (const std::string& shard : shards) {
    const std::string dir = root_ + shard + root_.back();
    AtomicFile::RescueLeftovers(dir, [&](const std::string& name) {
      // Only a version being written lies here under another name than
      // its hash; what a killed store left of it is no version.
      HostFs::DeleteFile(dir + name);
    });
  }
  return true;
}

// Only a full 64-digit hash can succeed; a prefix gives false.
bool VersionStore::Has(std::string_view hash) const {
  return IsHash(hash) && HostFs::FileExists(PathOf(hash));
}

VersionStore::Lookup VersionStore::Find(std::string_view hashOrPrefix, std::string& hash) const {
  const std::string prefix = Lower(hashOrPrefix);
  // "AB12" becomes "ab12"; a prefix shorter than kMinPrefix, longer than a hash or with a non-hex
  // digit is invalid.
  if (prefix.size() < kMinPrefix || prefix.size() > kHashDigits || !IsHex(prefix))
    return Lookup::kInvalid;
  std::size_t matches = 0;
  const std::string mask = root_ + prefix.substr(0, 2) + root_.back() + prefix + "*";
  HostFs::ForEachEntry(mask, HostFs::EntryKind::Files,
                       [&](const std::string& name, const HostFs::EntryInfo&) {
                         // Every match must still be a full hash starting with the prefix,
                         // whatever the mask let through.
                         if (!IsHash(name) || !name.starts_with(prefix)) return true;
                         if (++matches == 1) hash = name;
                         // Listing stops at the second match, since two are enough for kAmbiguous.
                         return matches < 2;
                       });
  if (matches == 0) return Lookup::kMissing;
  if (matches > 1) {
    hash.clear();
    return Lookup::kAmbiguous;
  }
  return Lookup::kFound;
}

// Returns a read-only descriptor the caller must close, or -1 with error set; hash receives the
// full resolved hash.
int VersionStore::Open(std::string_view hashOrPrefix, std::string& hash, std::string& error) const {
  const std::string shown(hashOrPrefix);
  switch (Find(hashOrPrefix, hash)) {
    case Lookup::kInvalid:
      error = shown + " er ingen SHA-256 (minst " + std::to_string(kMinPrefix) +
              " heksadesimale sifre)";
      return -1;
    case Lookup::kMissing:
      error = "Ingen versjon " + shown + " i " + HostFs::ShownPath(root_);
      return -1;
    case Lookup::kAmbiguous:
      error = shown + " passer til flere versjoner; gi flere sifre";
      return -1;
    case Lookup::kFound:
      break;
  }
  int fd = HostFs::OpenFd(PathOf(hash), O_RDONLY);
  if (fd < 0) error = "Kan ikke \xE5pne versjonen " + hash + ": " + Errno();
  return fd;
}

bool VersionStore::Put(std::string_view pathText, std::string& hash, std::string& error) {
  hash.clear();
  const std::string shown = HostFs::ShownPath(pathText);
  int fd = HostFs::OpenFd(pathText, O_RDONLY);
  if (fd < 0) {
    error = "Kan ikke \xE5pne " + shown + ": " + Errno();
    return false;
  }
  struct stat st;
  // Directories, devices and other non-regular files are refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = shown + " er ingen fil";
    ::close(fd);
    return false;
  }
  bool ok = false;
  // Up to three rounds; a read error or a store error ends the loop at once, while Write failing
  // with an empty error means the source changed and it is hashed again.
  for (int attempt = 0; attempt < kPutAttempts && !ok; ++attempt) {
    std::uint64_t size = 0;
    if (!Sha256OfFd(fd, 0, hash, size)) {
      error = "Kan ikke lese " + shown + ": " + Errno();
      break;
    }
    // A version of another size under the hash is damaged: it is written
    // anew.
    std::uint64_t kept = 0;
    // A kept version of 1000 bytes for a 1000-byte source is reused; one of 900 bytes is deleted
    // and written anew.
    if (HostFs::FileSize(PathOf(hash), kept)) {
      if (kept == size) {
        // The new time is what Prune measures age by, so a version put again is young again.
        HostFs::SetFileTime(PathOf(hash), std::chrono::system_clock::now());
        ok = true;
        break;
      }
      HostFs::DeleteFile(PathOf(hash));
    }
    ok = Write(fd, hash, error);
    if (!ok && !error.empty()) break;
  }
  ::close(fd);
  if (!ok && error.empty()) error = shown + " endret seg hver gang den ble lagret som versjon";
  // On failure hash is always empty.
  if (!ok) hash.clear();
  return ok;
}

// Copies the source to the version's place under the hash, checking the
// bytes against it on the way. False with error empty when the source no
// longer has that hash (it changed since it was hashed); false with error
// set when the store fails.
bool VersionStore::Write(int source, const std::string& hash, std::string& error) {
  // Cleared so that an empty error on false means only that the source changed.
  error.clear();
  const std::string shard = root_ + hash.substr(0, 2);
  if (!HostFs::DirectoryExists(shard)) {
    if (!HostFs::ForceDirectories(shard)) {
      error = "Kan ikke lage " + HostFs::ShownPath(shard) + ": " + Errno();
      return false;
    }
    // A new shard name is made durable by syncing the root.
    SyncDirectory(root_);
  }
  // The version appears under its hash only after Commit; an early return leaves it under another
  // name, which Start deletes.
  AtomicFile file;
  if (!file.Open(PathOf(hash))) {
    error = "Kan ikke lage versjonen " + hash + ": " + Errno();
    return false;
  }
  Sha256 check;
  std::vector<char> buffer(kCopyBlock);
  off_t offset = 0;
  for (;;) {
    // pread with its own offset reads from byte 0 whatever position the hashing left; EINTR is
    // retried.
    ssize_t n = ::pread(source, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "Kan ikke lese filen: " + Errno();
      return false;
    }
    if (n == 0) break;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    check.Update(piece);
    if (!file.Write(piece)) {
      error = "Kan ikke skrive versjonen " + hash + ": " + Errno();
      return false;
    }
    offset += n;
  }
  // The copied bytes must hash to the name; otherwise false with an empty error sends Put round
  // again.
  if (check.Finish() != hash) return false;  // the file changed: hash it again
  // A version never changes.
  if (::fchmod(file.Fd(), 0444) != 0 || !file.Commit()) {
    error = "Kan ikke lagre versjonen " + hash + ": " + Errno();
    return false;
  }
  return true;
}

// Lists every shard's versions first, then removes by age and afterwards by size; a failed delete
// keeps the version counted as kept.
VersionStore::PruneResult VersionStore::Prune(
    const Retention& retention, const std::function<bool(const std::string& hash)>& inUse,
    std::chrono::system_clock::time_point now) {
  struct Entry {
    std::chrono::system_clock::time_point time;
    std::uint64_t size;
    std::string hash;
  };
  std::vector<std::string> shards;
  HostFs::ForEachEntry(root_ + "*", HostFs::EntryKind::Directories,
                       [&](const std::string& name, const HostFs::EntryInfo&) {
                         if (IsShard(name)) shards.push_back(name);
                         return true;
                       });
  std::vector<Entry> entries;
  for (const std::string& shard : shards)
    HostFs::ForEachEntry(root_ + shard + root_.back() + "*", HostFs::EntryKind::Files,
                         [&](const std::string& name, const HostFs::EntryInfo& info) {
                           // A name in the wrong shard is not treated as a version.
                           if (IsHash(name) && name.starts_with(shard))
                             entries.push_back({info.time, info.size, name});
                           return true;
                         });

  PruneResult result;
  auto remove = [&](const Entry& e) {
    if (!HostFs::DeleteFile(PathOf(e.hash))) return false;
    ++result.removed;
    result.removedBytes += e.size;
    return true;
  };
  // A null inUse spares nothing.
  auto used = [&](const Entry& e) { return inUse && inUse(e.hash); };

  std::vector<Entry> left;
  // Days 365 makes the cutoff 8760 hours before now.
  const auto cutoff = now - std::chrono::hours(24) * retention.days;
  for (Entry& e : entries) {
    // Days 0 disables removal by age.
    if (retention.days > 0 && e.time < cutoff && !used(e)) {
      // Put again since it was listed: it stays.
      std::chrono::system_clock::time_point time;
      // The time is read again, so a version put since the listing, or one whose time cannot be
      // read, stays.
      if (HostFs::FileTime(PathOf(e.hash), time) && time < cutoff && remove(e)) continue;
    }
    left.push_back(std::move(e));
  }

  std::uint64_t total = 0;
  for (const Entry& e : left)
    total += e.size;
  // With a cap of 100 bytes and versions of 30, 40 and 80 bytes oldest first, the 30 and 40 go and
  // total falls to 80; used or undeletable versions stay and still count, so total may remain
  // above the cap.
  if (retention.maxBytes > 0 && total > retention.maxBytes) {
    std::sort(left.begin(), left.end(),
              [](const Entry& x, const Entry& y) { return x.time < y.time; });
    std::vector<Entry> kept;
    for (Entry& e : left) {
      if (total > retention.maxBytes && !used(e) && remove(e)) {
        total -= e.size;
        continue;
      }
      kept.push_back(std::move(e));
    }
    left.swap(kept);
  }
  result.kept = left.size();
  result.keptBytes = total;
  return result;
}

}  // namespace tavo

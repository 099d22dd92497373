// The store of program versions: each content kept once under its SHA-256,
// looked up by a prefix, pruned by age and size, and never left with half a
// version when the process storing it is killed.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/host_fs.h"
#include "core/sha256.h"
#include "programs/version_store.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using test::TempDir;
using Clock = std::chrono::system_clock;
using Lookup = VersionStore::Lookup;
namespace fs = std::filesystem;

std::string Sha(std::string_view bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.Finish();
}

// Every file under a directory, relative to it.
// Entries may come and go while it looks.
std::set<std::string> Files(const std::string& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) out.insert(fs::relative(it->path(), root, ec).string());
  return out;
}

std::string Place(const std::string& hash) {
  return hash.substr(0, 2) + "/" + hash;
}

class VersionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(store_.Start(error)) << error;
  }

  std::string Put(std::string_view content, std::string_view name = "P.NC") {
    std::string hash, error;
    EXPECT_TRUE(store_.Put(dir_.Write(name, content), hash, error)) << error;
    return hash;
  }

  // Sets the time a version was last put.
  void Age(const std::string& hash, Clock::time_point time) {
    ASSERT_TRUE(HostFs::SetFileTime(store_.PathOf(hash), time));
  }

  TempDir dir_;
  const std::string root_ = dir_ / "versjoner";
  VersionStore store_{root_};
};

TEST_F(VersionStoreTest, KeepsEachContentOnceUnderItsHash) {
  const std::string program = "%\r\nO1234\r\nG0 X1.\r\nM30\r\n%\r\n";
  const std::string hash = Put(program, "A.NC");
  EXPECT_EQ(hash, Sha(program));
  // The same bytes from another file, and again: no second copy.
  EXPECT_EQ(Put(program, "B.NC"), hash);
  EXPECT_EQ(Put(program, "A.NC"), hash);
  const std::string other = Put(program + "\r\n", "A.NC");
  EXPECT_NE(other, hash);
  EXPECT_EQ(Files(root_), (std::set<std::string>{Place(hash), Place(other)}));
  EXPECT_EQ(test::ReadFileBytes(root_ + "/" + Place(hash)), program);
  // A version is read-only.
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/" + Place(hash)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_TRUE(store_.Has(hash));
  EXPECT_FALSE(store_.Has(Sha("x")));

  // An empty program is a version too.
  EXPECT_EQ(Put("", "E.NC"), Sha256::kEmpty);
}

TEST_F(VersionStoreTest, ADamagedVersionIsWrittenAnew) {
  const std::string hash = Put("G0 X1.\n");
  const std::string place = root_ + "/" + Place(hash);
  ::chmod(place.c_str(), 0644);
  dir_.Write("versjoner/" + Place(hash), "G0");  // cut short
  EXPECT_EQ(Put("G0 X1.\n"), hash);
  EXPECT_EQ(test::ReadFileBytes(place), "G0 X1.\n");
}

TEST_F(VersionStoreTest, AFileThatCannotBeReadIsNoVersion) {
  std::string hash = "x", error;
  EXPECT_FALSE(store_.Put(dir_ / "mangler.nc", hash, error));
  EXPECT_NE(error.find("mangler.nc"), std::string::npos) << error;
  EXPECT_EQ(hash, "");
  EXPECT_FALSE(store_.Put(dir_.path(), hash, error));
  EXPECT_NE(error.find("ingen fil"), std::string::npos) << error;
  EXPECT_TRUE(Files(root_).empty());
}

TEST_F(VersionStoreTest, FindsAVersionByAUniquePrefix) {
  // Two contents whose hashes share their first four digits.
  std::map<std::string, std::string> byPrefix;
  std::string first, second;
  for (int i = 0; second.empty(); ++i) {
    const std::string content = "G0 X" + std::to_string(i) + ".\n";
    auto [it, added] = byPrefix.emplace(Sha(content).substr(0, 4), content);
    if (!added) {
      first = it->second;
      second = content;
    }
  }
  const std::string a = Put(first, "A.NC"), b = Put(second, "B.NC");
  const std::string shared = a.substr(0, 4);
  size_t differ = 4;
  while (a[differ] == b[differ])
    ++differ;
  const std::string uniqueA = a.substr(0, differ + 1);
  std::string upper = uniqueA;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

  struct Case {
    std::string text;
    Lookup lookup;
    std::string hash;
  } cases[] = {
      {a, Lookup::kFound, a},           {uniqueA, Lookup::kFound, a},
      {upper, Lookup::kFound, a},       {b.substr(0, differ + 1), Lookup::kFound, b},
      {shared, Lookup::kAmbiguous, ""}, {shared.substr(0, 3), Lookup::kInvalid, ""},  // too short
      {"zzzz", Lookup::kInvalid, ""},   {"../" + a.substr(0, 4), Lookup::kInvalid, ""},
      {a + "0", Lookup::kInvalid, ""},  {Sha("ingen"), Lookup::kMissing, ""},
  };
  for (const Case& c : cases) {
    std::string hash;
    EXPECT_EQ(store_.Find(c.text, hash), c.lookup) << c.text;
    if (c.lookup == Lookup::kFound) {
      EXPECT_EQ(hash, c.hash) << c.text;
    }
  }

  std::string hash, error;
  int fd = store_.Open(uniqueA, hash, error);
  ASSERT_GE(fd, 0) << error;
  char buf[64] = {};
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), first);
  EXPECT_EQ(hash, a);
  EXPECT_LT(store_.Open(shared, hash, error), 0);
  EXPECT_NE(error.find("flere versjoner"), std::string::npos) << error;
}

TEST_F(VersionStoreTest, PrunesOldVersionsThenTheOldestPastTheBound) {
  const Clock::time_point now = Clock::now();
  const auto days = [&](int n) { return now - std::chrono::hours(24) * n; };
  // Version name, size and days since it was last put.
  struct Version {
    const char* name;
    size_t size;
    int age;
  } versions[] = {
      {"old", 100, 400}, {"old-in-use", 100, 500}, {"a", 100, 30},
      {"b", 100, 20},    {"c-in-use", 100, 25},    {"d", 100, 1},
  };
  std::map<std::string, std::string> hashes;
  auto content = [](const Version& v) {
    return std::string(v.name) + std::string(v.size - std::strlen(v.name), 'G');
  };
  auto fill = [&] {
    for (const Version& v : versions) {
      hashes[v.name] = Put(content(v), v.name);
      Age(hashes[v.name], days(v.age));
    }
  };
  auto inUse = [&](const std::string& hash) {
    return hash == hashes["old-in-use"] || hash == hashes["c-in-use"];
  };
  auto left = [&] {
    std::set<std::string> names;
    for (const auto& [name, hash] : hashes)
      if (store_.Has(hash)) names.insert(name);
    return names;
  };

  struct Case {
    VersionStore::Retention retention;
    std::set<std::string> left;
  } cases[] = {
      {{0, 0}, {"old", "old-in-use", "a", "b", "c-in-use", "d"}},
      {{365, 0}, {"old-in-use", "a", "b", "c-in-use", "d"}},
      // Past 350 bytes the oldest go first, those in use stay.
      {{365, 350}, {"old-in-use", "c-in-use", "d"}},
      {{0, 450}, {"old-in-use", "b", "c-in-use", "d"}},
      // Bound below what is in use: all else goes.
      {{0, 1}, {"old-in-use", "c-in-use"}},
  };
  for (const Case& c : cases) {
    fill();
    VersionStore::PruneResult r = store_.Prune(c.retention, inUse, now);
    EXPECT_EQ(left(), c.left) << c.retention.days << " days, " << c.retention.maxBytes;
    EXPECT_EQ(r.kept, c.left.size());
    EXPECT_EQ(r.keptBytes, 100 * c.left.size());
    EXPECT_EQ(r.removed, std::size(versions) - c.left.size());
  }

  // A version put again is young again.
  fill();
  Put(content(versions[0]), "again");
  store_.Prune({365, 0}, inUse, now + std::chrono::minutes(1));
  EXPECT_TRUE(store_.Has(hashes["old"]));
}

// A process killed while it writes a version leaves at most a temporary
// file, which the next start removes; the version is not there.
TEST_F(VersionStoreTest, AStoreKilledMidwayLeavesNoVersion) {
  std::string big(32 * 1024 * 1024, 'X');
  for (size_t i = 0; i < big.size(); i += 4096)
    big[i] = static_cast<char>('A' + i / 4096 % 26);
  const std::string source = dir_.Write("STOR.NC", big);
  const std::string hash = Sha(big);
  const std::string shard = root_ + "/" + hash.substr(0, 2);

  bool killedMidway = false;
  for (int attempt = 0; attempt < 20 && !killedMidway; ++attempt) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      VersionStore store(root_);
      std::string h, e;
      store.Put(source, h, e);
      ::_exit(0);
    }
    // Kill it as soon as its temporary file shows.
    bool seen = false;
    while (!seen) {
      for (const std::string& f : Files(root_))
        if (f.find("/.tavo-") != std::string::npos) seen = true;
      int status = 0;
      if (!seen && ::waitpid(child, &status, WNOHANG) == child) break;
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!seen) {  // it finished first: try again
      VersionStore(root_).Prune({0, 1}, {}, Clock::now());
      continue;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (HostFs::FileExists(shard + "/" + hash)) {  // renamed just before the kill
      ::chmod((shard + "/" + hash).c_str(), 0644);
      HostFs::DeleteFile(shard + "/" + hash);
      continue;
    }
    killedMidway = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  ASSERT_TRUE(killedMidway);
  // What it left is a hidden temporary file, never the version.
  std::set<std::string> left = Files(root_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->rfind(hash.substr(0, 2) + "/.tavo-", 0), 0u) << *left.begin();

  VersionStore next(root_);
  std::string error;
  ASSERT_TRUE(next.Start(error)) << error;
  EXPECT_TRUE(Files(root_).empty());
  EXPECT_FALSE(next.Has(hash));
  std::string found;
  EXPECT_EQ(next.Find(hash, found), Lookup::kMissing);

  // And the version can be put whole afterwards.
  std::string put;
  ASSERT_TRUE(next.Put(source, put, error)) << error;
  EXPECT_EQ(put, hash);
  EXPECT_EQ(Files(root_), (std::set<std::string>{Place(hash)}));
}

// A temporary file another store is still writing is no leftover.
TEST_F(VersionStoreTest, StartLeavesAVersionBeingWrittenAlone) {
  const std::string hash = Sha("G0\n");
  ASSERT_TRUE(HostFs::ForceDirectories(root_ + "/" + hash.substr(0, 2)));
  AtomicFile writing;
  ASSERT_TRUE(writing.Open(store_.PathOf(hash)));
  ASSERT_TRUE(writing.Write("G0\n"));
  std::string error;
  ASSERT_TRUE(VersionStore(root_).Start(error)) << error;
  ASSERT_EQ(Files(root_).size(), 1u);
  ASSERT_TRUE(writing.Commit());
  EXPECT_TRUE(store_.Has(hash));
}

}  // namespace
}  // namespace tavo

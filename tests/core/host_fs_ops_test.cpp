// Renaming, file times, locks and atomic replacement through HostFs.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/host_fs.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using Files = std::map<std::string, std::optional<std::string>>;  // nullopt: must not exist

// Sorted names in a host directory, without "." and "..".
std::vector<std::string> Entries(const std::string& dir) {
  // An unreadable or missing directory gives an empty list, so it looks the same as an empty one.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string n = e->d_name; n != "." && n != "..") names.push_back(n);
    ::closedir(d);
  }
  // readdir order is unspecified; sorting lets tests compare a whole listing with a fixed vector.
  std::sort(names.begin(), names.end());
  return names;
}

// True when any entry starts with ".tavo-", the prefix the AtomicFile tests expect on temporary
// names. It proves that a rename or a failed write left no temporary file behind.
bool HasTempFile(const std::string& dir) {
  for (const auto& n : Entries(dir))
    if (n.rfind(".tavo-", 0) == 0) return true;
  return false;
}

// A value demands that the file exists with exactly that content, and nullopt demands that it is
// absent. The separate access check reports a missing file as missing instead of as a content
// mismatch.
void ExpectFiles(const TempDir& d, const Files& files) {
  for (const auto& [name, content] : files) {
    if (content) {
      EXPECT_EQ(::access((d / name).c_str(), F_OK), 0) << name << " missing";
      EXPECT_EQ(d.Read(name), *content) << name;
    } else {
      EXPECT_NE(::access((d / name).c_str(), F_OK), 0) << name << " exists";
    }
  }
}

mode_t Mode(const std::string& host) {
  struct stat st;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type. A failed stat
  // gives 0, so a missing file never matches an expected mode such as 0640.
  return ::stat(host.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Drive C: mapped into a temporary directory.
class HostFsOps : public ::testing::Test {
 protected:
  // The "c" directory exists only once a test writes into it; LockOpensTheFile and the AtomicFile
  // creation test depend on that.
  HostFsOps() { HostFs::SetDriveMap({{"C", d_ / "c"}}); }
  ~HostFsOps() override { HostFs::SetDriveMap({}); }
  TempDir d_;
};

// ---------------------------------------------------------------------------
// Rename

TEST(HostFsRename, OnOneFileSystem) {
  // Each case builds a fresh TempDir and drive map, so no case sees another's moves.
  struct Case {
    const char* what;
    std::string from, to;
    bool replace, ok;
    // Keys are host spellings; "existing target replaced" expects B.nc to get the content and no
    // b.NC to appear.
    Files after;  // relative to the temporary directory
  } cases[] = {
      {"to another directory",
       "C:\\NC\\a.NC",
       "C:\\SUB\\Moved.nc",
       false,
       true,
       {{"c/NC/A.nc", std::nullopt}, {"c/Sub/Moved.nc", "a"}}},
      {"existing target kept",
       "C:\\NC\\A.nc",
       "C:\\NC\\B.nc",
       false,
       false,
       {{"c/NC/A.nc", "a"}, {"c/NC/B.nc", "b"}}},
      {"existing target replaced, its spelling kept",
       "C:\\NC\\A.nc",
       "C:\\NC\\b.NC",
       true,
       true,
       {{"c/NC/A.nc", std::nullopt}, {"c/NC/B.nc", "a"}, {"c/NC/b.NC", std::nullopt}}},
      {"missing source",
       "C:\\NC\\X.nc",
       "C:\\NC\\Y.nc",
       true,
       false,
       {{"c/NC/Y.nc", std::nullopt}}},
      {"missing target directory",
       "C:\\NC\\A.nc",
       "C:\\Nope\\A.nc",
       true,
       false,
       {{"c/NC/A.nc", "a"}}},
      {"new spelling of its own name",
       "C:\\NC\\A.nc",
       "C:\\nc\\a.NC",
       false,
       true,
       {{"c/NC/A.nc", std::nullopt}, {"c/NC/a.NC", "a"}}},
      {"its own name as it is", "C:\\NC\\A.nc", "C:\\NC\\A.nc", false, true, {{"c/NC/A.nc", "a"}}},
      {"a second link, kept",
       "C:\\NC\\A.nc",
       "C:\\NC\\Link.nc",
       false,
       false,
       {{"c/NC/A.nc", "a"}, {"c/NC/Link.nc", "a"}}},
      {"a second link, replaced",
       "C:\\NC\\A.nc",
       "C:\\NC\\Link.nc",
       true,
       true,
       {{"c/NC/A.nc", std::nullopt}, {"c/NC/Link.nc", "a"}}},
      {"a directory",
       "C:\\Sub",
       "C:\\Sub2",
       false,
       true,
       {{"c/Sub/keep", std::nullopt}, {"c/Sub2/keep", "k"}}},
      {"a file over a directory",
       "C:\\NC\\A.nc",
       "C:\\Sub",
       true,
       false,
       {{"c/NC/A.nc", "a"}, {"c/Sub/keep", "k"}}},
      {"no source text", "", "C:\\NC\\Y.nc", true, false, {{"c/NC/Y.nc", std::nullopt}}},
      {"no target text", "C:\\NC\\A.nc", "", true, false, {{"c/NC/A.nc", "a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    d.Write("c/NC/A.nc", "a");
    d.Write("c/NC/B.nc", "b");
    d.Write("c/Sub/keep", "k");
    // Link.nc is a hard link to A.nc, so the two link cases rename a file onto another name of the
    // same inode. Without replace this must fail and keep both names.
    ASSERT_EQ(::link((d / "c/NC/A.nc").c_str(), (d / "c/NC/Link.nc").c_str()), 0);
    HostFs::SetDriveMap({{"C", d / "c"}});
    // The case spelling "C:\\nc\\a.NC" expects the entry to take the new letters, even though both
    // names resolve to the same file.
    EXPECT_EQ(HostFs::Rename(c.from, c.to, c.replace), c.ok);
    ExpectFiles(d, c.after);
    // No temporary file may remain in NC, whatever the outcome.
    EXPECT_FALSE(HasTempFile(d / "c/NC"));
  }
  // This plain TEST has no fixture destructor, so the static map is cleared here.
  HostFs::SetDriveMap({});
}

// Drive C: on the disk of the temporary directory, drive M: in /dev/shm,
// which is another file system where it is a tmpfs of its own.
class HostFsRenameAcross : public ::testing::Test {
 protected:
  // Skips unless /dev/shm gives a directory on another device than the temporary directory; on one
  // device the rename would not cross file systems.
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/dev/shm/tavo-test-XXXXXX";
    if (::mkdtemp(tmpl)) shm_ = tmpl;
    struct stat a, b;
    if (shm_.empty() || ::stat(d_.path().c_str(), &a) != 0 || ::stat(shm_.c_str(), &b) != 0 ||
        a.st_dev == b.st_dev)
      GTEST_SKIP() << "no second file system at hand";
    // A large content makes a truncated copy show up as a mismatch.
    d_.Write("c/NC/A.nc", std::string(100000, 'a'));
    ::mkdir((shm_ + "/Data").c_str(), 0755);
    // M: maps straight onto the shm directory. Data exists there, so M:\Data targets have a parent
    // and M:\Nope does not.
    HostFs::SetDriveMap({{"C", d_ / "c"}, {"M", shm_}});
  }
  void TearDown() override {
    HostFs::SetDriveMap({});
    // TearDown runs even after GTEST_SKIP in SetUp, so a directory made before the skip is still
    // removed here. It lies outside TempDir.
    if (!shm_.empty()) std::system(("rm -rf '" + shm_ + "'").c_str());
  }
  // Reads the whole file in binary; a file that can't be opened reads as "", so a missing target
  // compares as empty.
  std::string ShmRead(const std::string& name) {
    std::string s;
    if (std::FILE* f = std::fopen((shm_ + "/" + name).c_str(), "rb")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
      std::fclose(f);
    }
    return s;
  }

  TempDir d_;
  std::string shm_;
};

TEST_F(HostFsRenameAcross, CopiesThenDeletesTheSource) {
  const std::string source = d_ / "c/NC/A.nc";
  // Permissions and a time with a microsecond fraction are set before the move. Both must reappear
  // on the copy, so the cross-device path has to carry more than the bytes.
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  const auto mtime = std::chrono::system_clock::from_time_t(1000000000) + 123456us;
  ASSERT_TRUE(HostFs::SetFileTime("C:\\NC\\A.nc", mtime));

  // Source "a.nc" and directory "data" must resolve to A.nc and Data regardless of letter case.
  ASSERT_TRUE(HostFs::Rename("C:\\NC\\a.nc", "M:\\data\\Moved.nc", false));
  EXPECT_NE(::access(source.c_str(), F_OK), 0);
  EXPECT_EQ(ShmRead("Data/Moved.nc"), std::string(100000, 'a'));
  EXPECT_EQ(Mode(shm_ + "/Data/Moved.nc"), 0640u);
  std::chrono::system_clock::time_point t;
  ASSERT_TRUE(HostFs::FileTime("M:\\Data\\Moved.nc", t));
  EXPECT_EQ(t, mtime);
  // Data holding only Moved.nc shows that no temporary file was left on the target side.
  EXPECT_EQ(Entries(shm_ + "/Data"), std::vector<std::string>{"Moved.nc"});
}

TEST_F(HostFsRenameAcross, FailuresLeaveTheSource) {
  d_.Write("c/Dir/x", "x");
  std::FILE* f = std::fopen((shm_ + "/Data/Old.nc").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("old", f);
  std::fclose(f);
  struct Case {
    const char* what;
    std::string from, to;
    bool replace;
  } cases[] = {
      {"existing target kept", "C:\\NC\\A.nc", "M:\\Data\\Old.nc", false},
      {"missing target directory", "C:\\NC\\A.nc", "M:\\Nope\\A.nc", true},
      {"a directory is not copied", "C:\\Dir", "M:\\Data\\Dir", true},
  };
  // After each failure, the source, the directory and Old.nc must be intact and Data must hold
  // only Old.nc, so any partial copy must have been removed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(HostFs::Rename(c.from, c.to, c.replace));
    EXPECT_EQ(d_.Read("c/NC/A.nc"), std::string(100000, 'a'));
    EXPECT_EQ(d_.Read("c/Dir/x"), "x");
    EXPECT_EQ(ShmRead("Data/Old.nc"), "old");
    EXPECT_EQ(Entries(shm_ + "/Data"), std::vector<std::string>{"Old.nc"});
  }
  // With replace set, "old.NC" overwrites the existing Old.nc and keeps its spelling; Data still
  // lists one entry.
  EXPECT_TRUE(HostFs::Rename("C:\\NC\\A.nc", "M:\\Data\\old.NC", true));
  EXPECT_EQ(ShmRead("Data/Old.nc"), std::string(100000, 'a'));
  EXPECT_NE(::access((d_ / "c/NC/A.nc").c_str(), F_OK), 0);
  EXPECT_EQ(Entries(shm_ + "/Data"), std::vector<std::string>{"Old.nc"});
}

// ---------------------------------------------------------------------------
// File times

TEST_F(HostFsOps, SetFileTime) {
  d_.Write("c/P.nc", "x");
  using std::chrono::system_clock;
  // One time with a nanosecond fraction, the epoch itself, and one and a half seconds before it.
  // Each must read back exactly, including the fraction and negative times.
  for (auto time : {system_clock::from_time_t(1234567890) + 987654321ns,
                    system_clock::from_time_t(0), system_clock::from_time_t(-1) - 500ms}) {
    SCOPED_TRACE(time.time_since_epoch().count());
    // Set and read with different letter cases, both resolving to P.nc.
    ASSERT_TRUE(HostFs::SetFileTime("c:\\p.NC", time));
    system_clock::time_point read;
    ASSERT_TRUE(HostFs::FileTime("C:\\P.nc", read));
    EXPECT_EQ(read, time);
  }
  EXPECT_FALSE(HostFs::SetFileTime("C:\\Missing.nc", system_clock::now()));
  EXPECT_FALSE(HostFs::SetFileTime("", system_clock::now()));
  // Failing on a missing file must not create it.
  EXPECT_NE(::access((d_ / "c/Missing.nc").c_str(), F_OK), 0) << "created";
}

// ---------------------------------------------------------------------------
// Locks

// Tries a lock on another thread, so that the locks must hold between
// threads and not only between processes.
bool LockOnOtherThread(const std::string& path, HostFileLock::Mode mode) {
  // launch::async forces a separate thread. The lock is local to the lambda, so whatever it gets
  // is released when the lambda returns, before get() yields the verdict. One try with no wait
  // keeps the answer immediate.
  return std::async(std::launch::async,
                    [&] {
                      HostFileLock lock;
                      return lock.Lock(path, mode, 1, 0ms);
                    })
      .get();
}

TEST_F(HostFsOps, LocksBetweenThreads) {
  using Mode = HostFileLock::Mode;
  d_.Write("c/Reg.txt", "x");
  struct Case {
    Mode held, wanted;
    bool granted;
  } cases[] = {
      {Mode::Shared, Mode::Shared, true},
      {Mode::Shared, Mode::Exclusive, false},
      {Mode::Exclusive, Mode::Shared, false},
      {Mode::Exclusive, Mode::Exclusive, false},
  };
  for (const auto& c : cases) {
    // The modes are traced as their integer values.
    SCOPED_TRACE(std::to_string(int(c.held)) + " then " + std::to_string(int(c.wanted)));
    {
      HostFileLock held;
      // The holder uses upper case and the other thread lower case; both must reach the same file.
      ASSERT_TRUE(held.Lock("C:\\REG.TXT", c.held, 1, 0ms));
      EXPECT_TRUE(held.Locked());
      EXPECT_EQ(LockOnOtherThread("c:\\reg.txt", c.wanted), c.granted);
      if (!c.granted) {
        // Moving hands the lock over. The moved-from object reports unlocked, while another thread
        // is still refused, so the move must not release the lock.
        HostFileLock moved = std::move(held);  // the lock goes with the object
        EXPECT_FALSE(held.Locked());
        EXPECT_FALSE(LockOnOtherThread("C:\\Reg.txt", c.wanted));
      }
    }
    // Leaving the inner scope destroyed the holder, or its move target, so the same request must
    // now succeed.
    EXPECT_TRUE(LockOnOtherThread("C:\\Reg.txt", c.wanted)) << "released with the object";
  }
}

// 200 tries 10 ms apart allow about two seconds. The holder releases after roughly 50 ms, so the
// waiter can only succeed by retrying.
TEST_F(HostFsOps, LockRetriesUntilReleased) {
  d_.Write("c/Reg.txt", "x");
  HostFileLock held;
  ASSERT_TRUE(held.Lock("C:\\Reg.txt", HostFileLock::Mode::Exclusive, 1, 0ms));
  std::atomic<bool> tried{false};
  auto waiter = std::async(std::launch::async, [&] {
    HostFileLock lock;
    tried = true;
    return lock.Lock("C:\\Reg.txt", HostFileLock::Mode::Shared, 200, 10ms);
  });
  // Waiting for the flag keeps Unlock after the waiter has started. Otherwise the first try could
  // already succeed and the retry path would go untested.
  while (!tried)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  held.Unlock();
  EXPECT_TRUE(waiter.get());
}

// Shared held and exclusive wanted: three tries with 20 ms between them mean two waits, so at
// least 40 ms pass before the refusal.
TEST_F(HostFsOps, LockGivesUpAfterTheLastTry) {
  d_.Write("c/Reg.txt", "x");
  HostFileLock held;
  ASSERT_TRUE(held.Lock("C:\\Reg.txt", HostFileLock::Mode::Shared, 1, 0ms));
  auto start = std::chrono::steady_clock::now();
  auto [ok, error] = std::async(std::launch::async, [] {
                       HostFileLock lock;
                       bool ok = lock.Lock("C:\\Reg.txt", HostFileLock::Mode::Exclusive, 3, 20ms);
                       // errno is per thread, so it is read in the worker right after Lock
                       // returns.
                       return std::pair(ok, errno);
                     }).get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, EAGAIN);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms) << "two waits between three tries";
}

// A shared lock on a missing file fails and creates nothing. An exclusive one creates the file and
// exposes a writable descriptor, and Unlock closes it, so Fd goes back to -1.
TEST_F(HostFsOps, LockOpensTheFile) {
  HostFileLock lock;
  EXPECT_FALSE(lock.Lock("C:\\New.txt", HostFileLock::Mode::Shared, 1, 0ms));
  EXPECT_NE(::access((d_ / "c/New.txt").c_str(), F_OK), 0) << "a shared lock creates nothing";
  EXPECT_EQ(lock.Fd(), -1);
  ::mkdir((d_ / "c").c_str(), 0755);
  ASSERT_TRUE(lock.Lock("C:\\New.txt", HostFileLock::Mode::Exclusive, 1, 0ms));
  EXPECT_EQ(::write(lock.Fd(), "abc", 3), 3);
  lock.Unlock();
  EXPECT_EQ(lock.Fd(), -1);
  EXPECT_EQ(d_.Read("c/New.txt"), "abc");
  // A missing parent directory or an empty name fails even for an exclusive lock.
  EXPECT_FALSE(lock.Lock("C:\\Nope\\X.txt", HostFileLock::Mode::Exclusive, 1, 0ms));
  EXPECT_FALSE(lock.Lock("", HostFileLock::Mode::Exclusive, 1, 0ms));
}

// ---------------------------------------------------------------------------
// Atomic replacement

TEST_F(HostFsOps, AtomicFileReplacesOnCommit) {
  d_.Write("c/NC/Prog.nc", "old");
  ASSERT_EQ(::chmod((d_ / "c/NC/Prog.nc").c_str(), 0640), 0);
  AtomicFile f;
  // The lower-case name must resolve to the existing Prog.nc. The temporary file goes into that
  // same directory with the .tavo- prefix.
  ASSERT_TRUE(f.Open("C:\\nc\\PROG.NC"));
  EXPECT_EQ(f.TargetPath(), d_ / "c/NC/Prog.nc") << "the existing spelling";
  EXPECT_EQ(f.TempPath().rfind(d_ / "c/NC/.tavo-", 0), 0u) << f.TempPath();
  ASSERT_NE(f.File(), nullptr);
  // Stream and Write output go to the same temporary file. The expected "new content" requires the
  // stream's bytes to land before those of Write.
  std::fputs("new ", f.File());
  EXPECT_TRUE(f.Write("content"));
  EXPECT_EQ(d_.Read("c/NC/Prog.nc"), "old") << "untouched before Commit";
  std::string seenBefore;
  // The step runs before the rename and sees the finished temporary file. Here it moves the old
  // Prog.nc to Prog.bak, and the rename goes ahead only on true.
  EXPECT_TRUE(f.Commit([&] {
    std::FILE* in = std::fopen(f.TempPath().c_str(), "rb");
    char buf[64] = {};
    if (in) {
      seenBefore.assign(buf, std::fread(buf, 1, sizeof buf, in));
      std::fclose(in);
    }
    return HostFs::Rename("C:\\NC\\Prog.nc", "C:\\NC\\Prog.bak", true);
  }));
  EXPECT_EQ(seenBefore, "new content") << "complete before the step runs";
  EXPECT_EQ(d_.Read("c/NC/Prog.nc"), "new content");
  EXPECT_EQ(d_.Read("c/NC/Prog.bak"), "old");
  // The mode of the file being replaced carries over, even though the step had already moved it
  // away.
  EXPECT_EQ(Mode(d_ / "c/NC/Prog.nc"), 0640u) << "the replaced file's permissions";
  EXPECT_EQ(Entries(d_ / "c/NC"), (std::vector<std::string>{"Prog.bak", "Prog.nc"}));
  // A second Commit finds nothing open.
  EXPECT_FALSE(f.Commit()) << "nothing left to commit";
}

// The store holds the previous version under a hidden name before it
// replaces the program; the hold outlives the replacement with the old
// content, and nothing is held for a file that is not there.
TEST_F(HostFsOps, HoldKeepsTheOldContentPastAReplacement) {
  d_.Write("c/NC/Prog.nc", "old");
  std::string held;
  // The hold is a host path in the program's directory with the .tavo- prefix.
  ASSERT_TRUE(HostFs::Hold("C:\\NC\\PROG.NC", held));
  EXPECT_EQ(held.rfind(d_ / "c/NC/.tavo-", 0), 0u) << held;
  AtomicFile f;
  ASSERT_TRUE(f.Open("C:\\NC\\Prog.nc"));
  EXPECT_TRUE(f.Write("new"));
  ASSERT_TRUE(f.Commit());
  EXPECT_EQ(d_.Read("c/NC/Prog.nc"), "new");
  // The held path still reads "old" after the replacement, so the hold keeps the old content and
  // not just the name.
  std::ifstream in(held, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "old");

  // The preset "x" shows that a failed Hold clears its output.
  std::string none = "x";
  EXPECT_FALSE(HostFs::Hold("C:\\NC\\Missing.nc", none));
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(HostFs::Hold("C:\\NC", none)) << "a directory is not held";
  EXPECT_FALSE(HostFs::Hold("", none));
}

TEST_F(HostFsOps, AtomicFileCreatesANewTarget) {
  ::mkdir((d_ / "c").c_str(), 0755);
  // The umask is set only around Open and restored at once, so later tests are unaffected. The new
  // file's 0640 is 0666 with 027 masked off.
  mode_t old = ::umask(027);
  AtomicFile f;
  bool opened = f.Open("C:\\New.nc");
  ::umask(old);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(f.Write("fd"));
  EXPECT_TRUE(f.Commit());
  EXPECT_EQ(d_.Read("c/New.nc"), "fd");
  EXPECT_EQ(Mode(d_ / "c/New.nc"), 0640u) << "0666 less the umask";
}

TEST_F(HostFsOps, AtomicFileFailuresKeepTheTarget) {
  d_.Write("c/NC/Prog.nc", "old");
  ::mkdir((d_ / "c/NC/Dir.nc").c_str(), 0755);
  struct Case {
    const char* what;
    std::string target;
    std::function<bool()> beforeRename;
    // True means the AtomicFile is only destroyed, never committed.
    bool destroyOnly;
  } cases[] = {
      {"gone without Commit", "C:\\NC\\Prog.nc", nullptr, true},
      {"the step before the rename fails", "C:\\NC\\Prog.nc", [] { return false; }, false},
      {"a directory in the way", "C:\\NC\\Dir.nc", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      AtomicFile f;
      // Opening over a directory succeeds; the failure shows only at Commit.
      ASSERT_TRUE(f.Open(c.target));
      EXPECT_TRUE(f.Write("new"));
      // While open, the temporary file must exist; after each case it must be gone and the target
      // unchanged.
      EXPECT_TRUE(HasTempFile(d_ / "c/NC"));
      if (!c.destroyOnly) {
        EXPECT_FALSE(f.Commit(c.beforeRename));
      }
    }
    EXPECT_EQ(d_.Read("c/NC/Prog.nc"), "old");
    EXPECT_EQ(Entries(d_ / "c/NC"), (std::vector<std::string>{"Dir.nc", "Prog.nc"}));
  }
  AtomicFile f;
  // A fresh AtomicFile refuses Commit and Write. A missing parent, an empty name and a name ending
  // in a separator all fail to open.
  EXPECT_FALSE(f.Commit()) << "not open";
  EXPECT_FALSE(f.Write("x"));
  EXPECT_FALSE(f.Open("C:\\Nope\\X.nc"));
  EXPECT_FALSE(f.Open(""));
  EXPECT_FALSE(f.Open("C:\\NC\\")) << "a directory name";
}

// A write that fails half-way (the file size limit stands in for a full
// disk) must not reach the target, through the stream or the descriptor.
TEST_F(HostFsOps, AtomicFileWriteFailureKeepsTheTarget) {
  d_.Write("c/NC/Prog.nc", "old");
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, passing the size limit makes the write fail with an error instead of
  // ending the process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  for (bool stream : {true, false}) {
    SCOPED_TRACE(stream ? "stream" : "descriptor");
    AtomicFile f;
    ASSERT_TRUE(f.Open("C:\\NC\\Prog.nc"));
    // The 1000-byte limit applies only after Open, so the temporary file exists and only the
    // 100000-byte write runs past it.
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string big(100000, 'x');
    if (stream) {
      // The fwrite result is ignored, so Commit itself must notice the failed stream write.
      std::fwrite(big.data(), 1, big.size(), f.File());
    } else {
      EXPECT_FALSE(f.Write(big));
    }
    // The limit is restored right after Commit, before any assertion, so test output and later
    // tests can write again.
    bool committed = f.Commit();
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(committed);
    EXPECT_EQ(d_.Read("c/NC/Prog.nc"), "old");
    // A refused commit must also remove its temporary file.
    EXPECT_EQ(Entries(d_ / "c/NC"), std::vector<std::string>{"Prog.nc"});
  }
  std::signal(SIGXFSZ, oldHandler);
}

// Only temporary files that no store holds any more count as leftovers: not
// one still being written, nor one complete and waiting for its backups to
// rotate, nor any other name.
TEST_F(HostFsOps, LeftoversAreOnlyTheTemporaryFilesNoStoreHolds) {
  d_.Write("c/NC/.tavo-Ab12Cd", "left");
  // Each name differs from .tavo-Ab12Cd by a shorter suffix, the case of the prefix, an added
  // extension or another pattern; none may be reported.
  for (const char* other : {".tavo-Ab12C", ".TAVO-AB12CD", ".tavo-Ab12Cd.nc", "Tavo.ini.Ab12Cd"})
    d_.Write(std::string("c/NC/") + other, "other");
  // A symlink with the prefix is not reported either.
  ASSERT_EQ(::symlink((d_ / "c/NC/.tavo-Ab12Cd").c_str(), (d_ / "c/NC/.tavo-Link99").c_str()), 0);
  // This file is open and written but not committed; its temporary file must not count as a
  // leftover.
  AtomicFile writing;
  ASSERT_TRUE(writing.Open("C:\\NC\\A.NC"));
  ASSERT_TRUE(writing.Write("a"));
  auto leftovers = [] {
    std::vector<std::string> names;
    // The callback receives each leftover's bare name, as the comparisons with plain names show.
    AtomicFile::RescueLeftovers("C:\\NC", [&](const std::string& n) { names.push_back(n); });
    return names;
  };
  EXPECT_EQ(leftovers(), std::vector<std::string>{".tavo-Ab12Cd"});

  AtomicFile rotating;
  ASSERT_TRUE(rotating.Open("C:\\NC\\B.NC"));
  std::vector<std::string> during;
  // During the step before rename, rotating's complete temporary file is still held and must not
  // be reported.
  EXPECT_TRUE(rotating.Commit([&] {
    during = leftovers();
    return true;
  }));
  EXPECT_EQ(during, std::vector<std::string>{".tavo-Ab12Cd"});
  // Committing after the scans shows that no scan disturbed the temporary file of the open writer.
  EXPECT_TRUE(writing.Commit());
  EXPECT_EQ(d_.Read("c/NC/A.NC"), "a");

  // A held previous version is one too while its store locks it.
  std::string held;
  ASSERT_TRUE(HostFs::Hold("C:\\NC\\A.NC", held));
  HostFileLock lock;
  // A shared lock on the hold, as a store would take, keeps it out of the leftovers until Unlock.
  ASSERT_TRUE(lock.Lock(held, HostFileLock::Mode::Shared, 1, 0ms));
  std::string heldName = held.substr(held.rfind('/') + 1);
  EXPECT_EQ(leftovers(), std::vector<std::string>{".tavo-Ab12Cd"});
  lock.Unlock();
  std::vector<std::string> after = leftovers();
  EXPECT_NE(std::find(after.begin(), after.end(), heldName), after.end());
}

}  // namespace
}  // namespace tavo

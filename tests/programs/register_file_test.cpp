/*
 * Tests a register: a file of fixed-size records, each starting with a little-endian int32 key,
 * stored back to back and sorted by key with no duplicates. Each FilBesk descriptor carries the
 * record size, file name, compare function, optional key test, the blank record returned on a
 * miss, and a pause hook called between lock retries. The fixture builds descriptors in a
 * temporary directory and records each pause instead of sleeping, so tests can count retries.
 * Single calls such as StoreRecord and GetRecord open and close the register themselves.
 * OpenRegister, walks and ReadRecord/WriteRecord need an open descriptor, and locking lets readers
 * share while a writer excludes everyone.
 */
#include "programs/register_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/host_fs.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A small record: the key, then a 16-byte payload.
constexpr std::uint16_t kSize = 20;

// Builds a kSize record filled with `fill` and carrying `key` in its first four bytes. The fill
// tells apart different stores of the same key.
RegisterRecord Rec(std::int32_t key, std::uint8_t fill = 0) {
  RegisterRecord r(kSize, fill);
  SetRecordKey(r, key);
  return r;
}

// Keys compared through their own bytes, independent of the library's compare.
int TestCompare(const RegisterRecord& a, const RegisterRecord& b) {
  // Assembles the key from bytes 0 to 3, low byte first. Byte 3 is widened to uint32 before the
  // 24-bit shift so that a high byte such as 0xFF does not shift into the sign bit of an int. The
  // final cast gives back negative keys: FB FF FF FF reads as -5.
  auto key = [](const RegisterRecord& r) {
    return static_cast<std::int32_t>(r[0] | r[1] << 8 | r[2] << 16 |
                                     static_cast<std::uint32_t>(r[3]) << 24);
  };
  return key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0;
}

class RegisterFileTest : public ::testing::Test {
 protected:
  // The blank record is filled with 0xEE and has key 0, so a miss can be told from a zero-filled
  // record. The pause hook logs each wait in pauses_ instead of sleeping.
  FilBesk Desc(const std::string& name = "REG.DAT") {
    FilBesk d;
    d.recordSize = kSize;
    d.fileName = dir_ / name;
    d.compare = TestCompare;
    d.blank = RegisterRecord(kSize, 0xEE);
    SetRecordKey(d.blank, 0);
    d.pause = [this](int ms) { pauses_.push_back(ms); };
    return d;
  }
  // The keys of the file as stored, read straight from its bytes.
  std::vector<std::int32_t> KeysOnDisk(const std::string& name = "REG.DAT") {
    // Checks that the file holds whole records, then reads the key from the first four bytes of
    // each one, in stored order.
    std::string bytes = dir_.Read(name);
    EXPECT_EQ(bytes.size() % kSize, 0u);
    std::vector<std::int32_t> keys;
    for (size_t at = 0; at + kSize <= bytes.size(); at += kSize)
      keys.push_back(RecordKey(RegisterRecord(bytes.begin() + at, bytes.begin() + at + 4)));
    return keys;
  }
  bool Exists(const std::string& name = "REG.DAT") { return HostFs::FileExists(dir_ / name); }
  std::string Bytes(const RegisterRecord& r) { return std::string(r.begin(), r.end()); }

  test::TempDir dir_;
  std::vector<int> pauses_;
};

TEST_F(RegisterFileTest, MissingOrEmptyFileHoldsNoRecord) {
  FilBesk d = Desc();
  // `r` starts as a real record, so the check below proves a miss overwrites it with the blank.
  RegisterRecord r = Rec(7, 1);
  EXPECT_FALSE(GetRecord(d, 7, r));
  EXPECT_EQ(r, d.blank) << "missing: the default, key 0";
  EXPECT_EQ(OpenRegister(d, RegisterMode::kRead), kRegisterNotFound);
  EXPECT_EQ(FindRecord(d, 7), -1) << "not open";
  EXPECT_FALSE(FirstRecord(d, r));
  EXPECT_FALSE(Exists()) << "reading never creates";

  // An empty file is a valid register with no records. Only a missing file gives
  // kRegisterNotFound.
  dir_.Write("REG.DAT", "");
  ASSERT_EQ(OpenRegister(d, RegisterMode::kRead), kRegisterOk);
  EXPECT_EQ(d.count, 0);
  EXPECT_EQ(FindRecord(d, 7), -1);
  EXPECT_FALSE(ReadRecord(d, 0, r));
  CloseRegister(d);
  EXPECT_FALSE(Exists()) << "an empty register is deleted on close, even after reading";
}

TEST_F(RegisterFileTest, StoreKeepsKeysSortedAndUnique) {
  struct Case {
    std::vector<std::int32_t> stored, onDisk;
  } cases[] = {
      {{5, 3, 9, 4}, {3, 4, 5, 9}},
      {{5, 3, 9, 4, 4}, {3, 4, 5, 9}},  // a second 4 replaces the first
      {{1, 2, 3}, {1, 2, 3}},
      {{3, 2, 1}, {1, 2, 3}},
      {{10, 20, 15, 10, 20, 1, 30}, {1, 10, 15, 20, 30}},
      {{2147483647, 1}, {1, 2147483647}},
  };
  for (const auto& c : cases) {
    FilBesk d = Desc();
    // The fill counts up by one per store, so a payload names the store that wrote it. For {5, 3,
    // 9, 4, 4}, key 4 must end with fill 5, from the fifth store.
    std::uint8_t fill = 0;
    for (std::int32_t key : c.stored)
      EXPECT_TRUE(StoreRecord(d, Rec(key, ++fill))) << key;
    // StoreRecord opens and closes the register itself, leaving the descriptor closed.
    EXPECT_FALSE(d.IsOpen());
    EXPECT_EQ(KeysOnDisk(), c.onDisk);
    // Every record holds the payload of its last store.
    for (std::int32_t key : c.onDisk) {
      RegisterRecord r;
      ASSERT_TRUE(GetRecord(d, key, r)) << key;
      // Finds the 1-based position of the last store of this key. This equals the fill that store
      // used.
      std::uint8_t last = 0;
      for (size_t i = 0; i < c.stored.size(); ++i)
        if (c.stored[i] == key) last = static_cast<std::uint8_t>(i + 1);
      EXPECT_EQ(Bytes(r), Bytes(Rec(key, last))) << key;
    }
    // Every case writes REG.DAT, so it is deleted before the next case starts from an empty
    // register.
    ASSERT_TRUE(DeleteRegister(d.fileName));
  }
}

TEST_F(RegisterFileTest, StoredBytesAreTheRecordsBackToBack) {
  FilBesk d = Desc();
  // a has the larger key (0x01020304 against 2), so although it is stored first it must follow b
  // on disk.
  RegisterRecord a = Rec(0x01020304, 0xA1), b = Rec(2, 0xB2);
  ASSERT_TRUE(StoreRecord(d, a));
  ASSERT_TRUE(StoreRecord(d, b));
  EXPECT_EQ(dir_.Read("REG.DAT"), Bytes(b) + Bytes(a));
  // Bytes kSize to kSize+3 are a's key, lowest byte first.
  EXPECT_EQ(dir_.Read("REG.DAT").substr(kSize, 4), std::string("\x04\x03\x02\x01", 4))
      << "key little-endian";
}

// A descriptor may bring its own key: here one byte of the payload, with 0
// as the refused key; the int32 at the front is 0 in every record.
TEST_F(RegisterFileTest, DescriptorKeyTestAndCompareReplaceTheToolKey) {
  // The descriptor's own key is the byte right after the int32 key. The int32 itself is 0, which
  // the default key rule would refuse.
  constexpr std::size_t kAt = 4;
  auto rec = [](char key, std::uint8_t fill) {
    RegisterRecord r(kSize, fill);
    SetRecordKey(r, 0);
    r[kAt] = static_cast<std::uint8_t>(key);
    return r;
  };
  FilBesk own = Desc();
  own.compare = [](const RegisterRecord& a, const RegisterRecord& b) { return a[kAt] - b[kAt]; };
  own.validKey = [](const RegisterRecord& r) { return r[kAt] != 0; };
  // Moving the descriptor checks that the compare and key test travel with it as members.
  FilBesk d = std::move(own);  // the key goes with the descriptor

  for (char key : {'C', 'A', 'B'})
    EXPECT_TRUE(StoreRecord(d, rec(key, 1))) << key;
  EXPECT_TRUE(StoreRecord(d, rec('A', 2))) << "replaces";
  const std::string before = dir_.Read("REG.DAT");
  // The records are sorted by the payload byte, and A holds the payload of its second store.
  EXPECT_EQ(before, Bytes(rec('A', 2)) + Bytes(rec('B', 1)) + Bytes(rec('C', 1)));
  // The key test refuses '\0', and the file stays byte for byte as it was.
  EXPECT_FALSE(StoreRecord(d, rec('\0', 3)));
  EXPECT_EQ(dir_.Read("REG.DAT"), before);

  RegisterRecord r;
  // Look-up by a probe record: only the byte at kAt takes part in the compare, so the probe's fill
  // of 0 does not matter.
  EXPECT_TRUE(GetRecord(d, rec('B', 0), r));
  EXPECT_EQ(Bytes(r), Bytes(rec('B', 1)));
  EXPECT_FALSE(GetRecord(d, rec('D', 0), r));
  EXPECT_EQ(r, d.blank);

  // Without a key test of its own a descriptor keeps the tool rule.
  FilBesk plain = Desc("PLAIN.DAT");
  // With no key test, the default rule applies and key 0 is refused.
  plain.validKey = nullptr;
  EXPECT_FALSE(StoreRecord(plain, Rec(0)));
  EXPECT_TRUE(StoreRecord(plain, Rec(1)));
  // A new mill-tool record is all zeros (see the RegisterKinds table), so its key is 0 and the
  // kind's own key test refuses it.
  EXPECT_FALSE(SetupRegister(RegisterKind::kMillTool, dir_ / "M.TDM")
                   .validKey(NewRecordOf(RegisterKind::kMillTool)));
}

TEST_F(RegisterFileTest, StoreRefusesKeysBelowOneAndWrongSizes) {
  FilBesk d = Desc();
  EXPECT_FALSE(StoreRecord(d, Rec(0)));
  // A refused store creates no file, even though the register did not exist yet.
  EXPECT_FALSE(Exists()) << "no file created for a refused store";
  ASSERT_TRUE(StoreRecord(d, Rec(4, 4)));
  const std::string before = dir_.Read("REG.DAT");
  RegisterRecord tooShort = Rec(5);
  // 19 bytes: one short of kSize.
  tooShort.pop_back();
  // Keys 0, -1 and INT32_MIN are all below one, and the short record has the wrong size. Each is
  // refused and the file is unchanged.
  for (const RegisterRecord& r : {Rec(0), Rec(-1), Rec(INT32_MIN), tooShort})
    EXPECT_FALSE(StoreRecord(d, r)) << RecordKey(r);
  EXPECT_EQ(dir_.Read("REG.DAT"), before);
}

TEST_F(RegisterFileTest, FindsEveryKeyAndNoOther) {
  // Registers of 1..9 records with keys 2, 4, ..., 2n: each stored key is
  // found at its index, each key between or outside them is not.
  for (int n = 1; n <= 9; ++n) {
    std::string bytes;
    for (int i = 1; i <= n; ++i)
      bytes += Bytes(Rec(2 * i));
    // The file is written directly, so FindRecord is tested on a register not built by
    // StoreRecord.
    dir_.Write("REG.DAT", bytes);
    FilBesk d = Desc();
    ASSERT_EQ(OpenRegister(d, RegisterMode::kRead), kRegisterOk);
    ASSERT_EQ(d.count, n);
    // Key 2i must be found at index i-1. For n = 3 (keys 2, 4, 6), key 4 gives 1. Keys 3 and 5
    // give -1, as do -1, 0 and 7, which lie outside.
    for (int key = -1; key <= 2 * n + 1; ++key)
      EXPECT_EQ(FindRecord(d, key), key > 0 && key % 2 == 0 ? key / 2 - 1 : -1)
          << "n " << n << " key " << key;
    CloseRegister(d);
  }
}

TEST_F(RegisterFileTest, WalksInKeyOrderAndClosesAtTheEnd) {
  FilBesk d = Desc();
  for (std::int32_t key : {30, 10, 20})
    ASSERT_TRUE(StoreRecord(d, Rec(key)));
  std::vector<std::int32_t> walked;
  RegisterRecord r;
  // FirstRecord opens the register and returns the lowest key. NextRecord returns the rest in key
  // order and closes the register after the last one.
  for (bool more = FirstRecord(d, r); more; more = NextRecord(d, r)) {
    EXPECT_TRUE(d.IsOpen());
    walked.push_back(RecordKey(r));
  }
  EXPECT_THAT(walked, ElementsAre(10, 20, 30));
  EXPECT_FALSE(d.IsOpen()) << "closed when no record follows";
  EXPECT_FALSE(NextRecord(d, r)) << "after the end";
  EXPECT_TRUE(Exists());
  // A walk can start again; an update can run once the walk is done.
  ASSERT_TRUE(FirstRecord(d, r));
  EXPECT_EQ(RecordKey(r), 10);
  // The restarted walk leaves the register open, so it is closed before the store.
  CloseRegister(d);
  EXPECT_TRUE(StoreRecord(d, Rec(5)));
}

TEST_F(RegisterFileTest, ReadAndWriteStayInsideTheRecords) {
  FilBesk d = Desc();
  ASSERT_TRUE(StoreRecord(d, Rec(1, 1)));
  ASSERT_TRUE(StoreRecord(d, Rec(2, 2)));
  const std::string before = dir_.Read("REG.DAT");
  RegisterRecord r;

  ASSERT_EQ(OpenRegister(d, RegisterMode::kRead), kRegisterOk);
  // Valid indexes run from 0 to count-1. With two records, -1 and 2 are refused and 1 is read.
  EXPECT_FALSE(ReadRecord(d, -1, r));
  EXPECT_FALSE(ReadRecord(d, 2, r));
  EXPECT_TRUE(ReadRecord(d, 1, r));
  // A write is refused while the register is open only for reading.
  EXPECT_FALSE(WriteRecord(d, 0, Rec(1, 9))) << "opened for reading";
  CloseRegister(d);

  ASSERT_EQ(OpenRegister(d, RegisterMode::kUpdate), kRegisterOk);
  RegisterRecord tooLong = Rec(1);
  tooLong.push_back(0);
  EXPECT_FALSE(WriteRecord(d, -1, Rec(1, 9)));
  // Index 2 equals count. Writes only replace existing records and never append.
  EXPECT_FALSE(WriteRecord(d, 2, Rec(3, 9))) << "no appending";
  // A 21-byte record is refused even at a valid index.
  EXPECT_FALSE(WriteRecord(d, 0, tooLong));
  CloseRegister(d);
  EXPECT_EQ(dir_.Read("REG.DAT"), before);
  EXPECT_FALSE(ReadRecord(d, 0, r)) << "closed";

  ASSERT_EQ(OpenRegister(d, RegisterMode::kUpdate), kRegisterOk);
  // The write at index 1 keeps key 2 and replaces its payload with fill 7. Record 0 is untouched.
  EXPECT_TRUE(WriteRecord(d, 1, Rec(2, 7)));
  CloseRegister(d);
  EXPECT_EQ(dir_.Read("REG.DAT"), Bytes(Rec(1, 1)) + Bytes(Rec(2, 7)));
}

TEST_F(RegisterFileTest, RefusesFilesAndDescriptorsItCannotWorkOn) {
  // Three records and a half of 20 bytes: not a register of this kind.
  const std::string truncated = Bytes(Rec(1)) + Bytes(Rec(2)) + Bytes(Rec(3)) + "0123456789";
  dir_.Write("REG.DAT", truncated);
  FilBesk d = Desc();
  RegisterRecord r;
  EXPECT_EQ(OpenRegister(d, RegisterMode::kRead), kRegisterBadSize);
  EXPECT_EQ(OpenRegister(d, RegisterMode::kUpdate), kRegisterBadSize);
  EXPECT_FALSE(GetRecord(d, 2, r));
  EXPECT_FALSE(StoreRecord(d, Rec(4)));
  EXPECT_FALSE(StoreRecord(d, Rec(2)));
  EXPECT_FALSE(FirstRecord(d, r));
  EXPECT_FALSE(ExpireAll(d.fileName));
  EXPECT_EQ(dir_.Read("REG.DAT"), truncated) << "left as it was";
  // A size error fails at once. Only a lock conflict leads to retries and pauses.
  EXPECT_TRUE(pauses_.empty()) << "not retried";

  struct Case {
    std::uint16_t recordSize;
    std::string name;
    bool compare;
    int error;
  } cases[] = {
      {kSize, "", true, kRegisterNoName},
      {0, "REG.DAT", true, kRegisterBadSize},
      {3, "REG.DAT", true, kRegisterBadSize},  // no room for the key
      {kSize, "REG.DAT", false, kRegisterBadSize},
  };
  for (const auto& c : cases) {
    FilBesk bad = Desc();
    bad.recordSize = c.recordSize;
    // An empty name in the table clears the file name, which gives kRegisterNoName.
    if (!c.name.empty())
      bad.fileName = dir_ / c.name;
    else
      bad.fileName.clear();
    if (!c.compare) bad.compare = nullptr;
    for (RegisterMode mode : {RegisterMode::kRead, RegisterMode::kUpdate})
      EXPECT_EQ(OpenRegister(bad, mode), c.error) << c.recordSize << " '" << c.name << "'";
    EXPECT_FALSE(StoreRecord(bad, Rec(1)));
  }
  // The largest record size works.
  FilBesk big = Desc("BIG.DAT");
  // recordSize is a uint16, so 65535 is the largest record size it can hold.
  big.recordSize = 65535;
  RegisterRecord huge(65535, 0x5A);
  SetRecordKey(huge, 3);
  ASSERT_TRUE(StoreRecord(big, huge));
  EXPECT_TRUE(GetRecord(big, 3, r));
  EXPECT_EQ(r, huge);
}

TEST_F(RegisterFileTest, CloseDeletesOnlyAnEmptyFileStillUnderItsName) {
  dir_.Write("REG.DAT", "");
  // Each descriptor opens the same file on its own. c is kept closed for the later steps.
  FilBesk a = Desc(), b = Desc(), c = Desc();
  ASSERT_EQ(OpenRegister(a, RegisterMode::kRead), kRegisterOk);
  ASSERT_EQ(OpenRegister(b, RegisterMode::kRead), kRegisterOk);
  CloseRegister(a);
  EXPECT_TRUE(Exists()) << "another reader still holds it";
  CloseRegister(b);
  EXPECT_FALSE(Exists()) << "the last reader deletes it";
  // The file goes (another process, say) and a writer creates the register
  // anew while b still holds the old, empty one; b's close must not delete
  // the new one.
  dir_.Write("REG.DAT", "");
  ASSERT_EQ(OpenRegister(b, RegisterMode::kRead), kRegisterOk);
  // The file b opened is deleted, and c then creates a new REG.DAT with key 8. b's close must
  // leave that new file in place.
  ASSERT_TRUE(HostFs::DeleteFile(dir_ / "REG.DAT"));
  ASSERT_TRUE(StoreRecord(c, Rec(8)));
  CloseRegister(b);
  EXPECT_THAT(KeysOnDisk(), ElementsAre(8));

  {
    FilBesk scoped = Desc();
    // This descriptor goes out of scope while open for update. c's open afterwards shows that its
    // destruction released the lock.
    ASSERT_EQ(OpenRegister(scoped, RegisterMode::kUpdate), kRegisterOk);
  }
  EXPECT_EQ(OpenRegister(c, RegisterMode::kUpdate), kRegisterOk)
      << "a descriptor that goes releases its lock";
  CloseRegister(c);
  EXPECT_THAT(KeysOnDisk(), ElementsAre(8)) << "a register with records stays";

  // An update open of a missing file that stores nothing leaves no file.
  FilBesk fresh = Desc("NEW.DAT");
  // An update open creates a missing file at once. Closing it still empty deletes it again.
  ASSERT_EQ(OpenRegister(fresh, RegisterMode::kUpdate), kRegisterOk);
  EXPECT_TRUE(Exists("NEW.DAT"));
  CloseRegister(fresh);
  EXPECT_FALSE(Exists("NEW.DAT"));
  CloseRegister(fresh);  // a second close does nothing
}

TEST_F(RegisterFileTest, ReadersShareAndWritersExclude) {
  FilBesk seed = Desc();
  ASSERT_TRUE(StoreRecord(seed, Rec(1)));
  FilBesk r1 = Desc(), r2 = Desc(), w = Desc();
  ASSERT_EQ(OpenRegister(r1, RegisterMode::kRead), kRegisterOk);
  EXPECT_EQ(OpenRegister(r2, RegisterMode::kRead), kRegisterOk) << "readers share";
  EXPECT_EQ(OpenRegister(w, RegisterMode::kUpdate), kRegisterAccessDenied);
  // w's OpenRegister and StoreRecord each try kRegisterOpenAttempts times, with a pause between
  // attempts. That makes 2 × (kRegisterOpenAttempts - 1) pauses, all at kRegisterRetryMs, which
  // the last check expects.
  EXPECT_FALSE(StoreRecord(w, Rec(2)));
  EXPECT_FALSE(DeleteRegister(w.fileName)) << "not while in use";
  CloseRegister(r1);
  CloseRegister(r2);
  EXPECT_THAT(KeysOnDisk(), ElementsAre(1));
  // Every failed attempt but the last waits a second.
  EXPECT_EQ(pauses_, std::vector<int>(2 * (kRegisterOpenAttempts - 1), kRegisterRetryMs));
}

TEST_F(RegisterFileTest, ReaderRetriesUntilAWriterOnAnotherThreadIsDone) {
  FilBesk seed = Desc();
  ASSERT_TRUE(StoreRecord(seed, Rec(1)));

  std::promise<void> locked, release;
  // The writer thread holds the update lock until released. It then changes record 0 to fill 0x77
  // and closes.
  std::thread writer([&] {
    FilBesk w = Desc();
    ASSERT_EQ(OpenRegister(w, RegisterMode::kUpdate), kRegisterOk);
    locked.set_value();
    release.get_future().wait();
    WriteRecord(w, 0, Rec(1, 0x77));
    CloseRegister(w);
  });
  locked.get_future().wait();

  FilBesk reader = Desc();
  int waits = 0;
  // The reader's own hook lets the writer finish during the third wait. The next attempt then
  // succeeds, so exactly three waits happen and the reader sees the writer's data.
  reader.pause = [&](int ms) {
    EXPECT_EQ(ms, kRegisterRetryMs);
    if (++waits == 3) {
      release.set_value();
      writer.join();
    }
  };
  RegisterRecord r;
  EXPECT_TRUE(GetRecord(reader, 1, r));
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(Bytes(r), Bytes(Rec(1, 0x77))) << "sees the writer's data";
  // Joins the writer here if the hook never did, since destroying a joinable std::thread ends the
  // program.
  if (writer.joinable()) writer.join();
}

TEST_F(RegisterFileTest, RetriesRunOutWhileAnotherThreadHoldsTheRegister) {
  FilBesk seed = Desc();
  ASSERT_TRUE(StoreRecord(seed, Rec(1)));
  std::promise<void> locked, release;
  std::thread holder([&] {
    FilBesk w = Desc();
    ASSERT_EQ(OpenRegister(w, RegisterMode::kUpdate), kRegisterOk);
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  FilBesk reader = Desc(), writer = Desc();
  RegisterRecord r;
  EXPECT_EQ(OpenRegister(reader, RegisterMode::kRead), kRegisterAccessDenied);
  EXPECT_FALSE(GetRecord(reader, 1, r));
  EXPECT_EQ(r, reader.blank);
  EXPECT_FALSE(StoreRecord(writer, Rec(2)));
  release.set_value();
  holder.join();
  // OpenRegister, GetRecord and StoreRecord each use up their retries against the held lock. That
  // gives 3 × (kRegisterOpenAttempts - 1) pauses, logged through the fixture's hook.
  EXPECT_EQ(pauses_.size(), 3u * (kRegisterOpenAttempts - 1));
  EXPECT_THAT(KeysOnDisk(), ElementsAre(1));
}

TEST_F(RegisterFileTest, SiteProfileAsksBeforeCreatingOtherRegisters) {
  // The global configuration is saved so that it can be restored once the site-profile checks are
  // done.
  const Configuration saved = Conf();
  Configuration c = saved;
  c.siteProfile = true;
  SetConf(c);
  auto op = std::make_shared<test::ScriptedOperator>();
  test::ScopedOperator scope(op);

  // Scripted answers in order: the first question is answered no and the second yes.
  op->AnswerNo().AnswerYes();
  FilBesk nom = Desc("VERKTOY.MIL");
  // Refusing the question makes the update open report kRegisterNotFound without creating the
  // file. The following store asks again, gets yes, and creates it.
  EXPECT_EQ(OpenRegister(nom, RegisterMode::kUpdate), kRegisterNotFound);
  EXPECT_FALSE(Exists("VERKTOY.MIL"));
  EXPECT_TRUE(StoreRecord(nom, Rec(1)));
  EXPECT_TRUE(Exists("VERKTOY.MIL"));
  // Mill and lathe tool registers are created without asking.
  FilBesk mill = Desc("M1.TDM"), lathe = Desc("M1.TDT");
  // Files named .TDM and .TDT are created without a question: the box list below holds only the
  // two for VERKTOY.MIL.
  EXPECT_TRUE(StoreRecord(mill, Rec(1)));
  EXPECT_TRUE(StoreRecord(lathe, Rec(1)));
  const std::string name = dir_ / "VERKTOY.MIL";
  EXPECT_THAT(op->boxes(),
              ElementsAre(test::Box{test::Box::Kind::kQuestion, "Filen eksisterer ikke",
                                    "Opprette " + name + "?"},
                          test::Box{test::Box::Kind::kQuestion, "Filen eksisterer ikke",
                                    "Opprette " + name + "?"}));

  c.siteProfile = false;
  SetConf(c);
  FilBesk other = Desc("ANDRE.MIL");
  EXPECT_TRUE(StoreRecord(other, Rec(1)));
  EXPECT_EQ(op->boxes().size(), 2u) << "no question without the site profile";
  SetConf(saved);
}

TEST(RegisterKinds, SizesKeysAndNewRecords) {
  struct Case {
    RegisterKind kind;
    std::uint16_t size;
    std::vector<std::pair<size_t, std::uint8_t>> set;  // non-zero bytes of a new record
  } cases[] = {
      {RegisterKind::kMillTool, 52, {}},
      {RegisterKind::kLatheTool, 52, {{29, 99}, {44, 3}}},
      {RegisterKind::kTotalTool, 122, {{10, 1}, {51, 3}, {92, 3}}},
      {RegisterKind::kMillNominal, 136, {{117, 1}, {123, 1}}},
      {RegisterKind::kLatheNominal, 92, {{62, 3}, {63, 3}, {64, 99}, {78, 1}}},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    FilBesk d = SetupRegister(c.kind, dir / "R");
    EXPECT_EQ(d.recordSize, c.size);
    RegisterRecord expected(c.size, 0);
    for (auto [at, value] : c.set)
      expected[at] = value;
    RegisterRecord r;
    // A miss fills r with the kind's new record: zero except for the listed bytes.
    EXPECT_FALSE(GetRecord(d, 5, r));
    EXPECT_EQ(r, expected) << c.size;
    // Stored and read back through the kind's own compare.
    for (std::int32_t key : {7, 2, 100000}) {
      SetRecordKey(r, key);
      ASSERT_TRUE(StoreRecord(d, r));
    }
    std::vector<std::int32_t> keys;
    for (bool more = FirstRecord(d, r); more; more = NextRecord(d, r))
      keys.push_back(RecordKey(r));
    EXPECT_THAT(keys, ElementsAre(2, 7, 100000));
    ASSERT_TRUE(DeleteRegister(d.fileName));
  }
  RegisterRecord a(4), b(4);
  SetRecordKey(a, -5);
  SetRecordKey(b, 3);
  // -5 is stored in two's complement, low byte first (FB FF FF FF), and compares below 3. An
  // unsigned compare would put it after.
  EXPECT_LT(CompareRecordKeys(a, b), 0) << "keys are signed";
  EXPECT_EQ(a, RegisterRecord({0xFB, 0xFF, 0xFF, 0xFF}));
}

TEST(RegisterExpire, MarksEveryRecordAndKeepsTheRest) {
  test::TempDir dir;
  const std::string file = dir / "M1.TDM";
  FilBesk d = SetupRegister(RegisterKind::kMillTool, file);
  std::vector<RegisterRecord> records;
  for (std::int32_t key : {1, 2, 3}) {
    RegisterRecord r(52);
    // Payload bytes depend on both position and key, so any byte changed apart from the flag would
    // break the comparison below.
    for (size_t i = 4; i < r.size(); ++i)
      r[i] = static_cast<std::uint8_t>(i + key);
    SetRecordKey(r, key);
    r[kExpiredFlagOffset] = key == 2 ? 1 : 0;
    records.push_back(r);
    ASSERT_TRUE(StoreRecord(d, r));
  }
  // ExpireAll sets the flag byte to 1 in every record, whether it was 0 or already 1, and leaves
  // all other bytes as stored.
  ASSERT_TRUE(ExpireAll(file));
  std::string expected;
  for (auto& r : records) {
    r[kExpiredFlagOffset] = 1;
    expected.append(r.begin(), r.end());
  }
  EXPECT_EQ(dir.Read("M1.TDM"), expected);

  // A missing file or an empty name cannot be expired, and no file is created for it.
  EXPECT_FALSE(ExpireAll(dir / "NONE.TDM")) << "a missing register is not expired";
  EXPECT_FALSE(HostFs::FileExists(dir / "NONE.TDM")) << "nor created";
  EXPECT_FALSE(ExpireAll(""));
  EXPECT_TRUE(DeleteRegister(file));
  // Deleting a register that no longer exists reports false.
  EXPECT_FALSE(DeleteRegister(file)) << "already gone";
}

}  // namespace
}  // namespace tavo

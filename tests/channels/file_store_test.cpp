// Receiving and storing programs in a channel's program files: the head
// analysis, the store with its backups, atomicity, confinement of names from
// the machine, and the limits of a reception.

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "channel_fixture.h"
#include "channels/file/program_files.h"
#include "core/host_fs.h"

namespace tavo::test {
namespace {

using FileChannel = ScriptChannelOf<LineChannel>;

// Fixture that maps drive D to a scratch directory for each test and creates the NC and TEMP
// directories that every ini below names, so stores land in real host files the tests can read
// back.
class FileStore : public ChannelFixture {
 protected:
  void SetUp() override {
    ChannelFixture::SetUp();
    // The drive map is process-wide state, so TearDown sets it back to empty; otherwise D: would
    // stay pointed at this test's scratch directory.
    HostFs::SetDriveMap({{"D", dir / "d"}});
    // Writing a placeholder file is how these tests create a directory: Katalog and Temp must
    // already exist when a channel opens its receive buffer or stores.
    dir.Write("d/NC/.keep", "");
    dir.Write("d/TEMP/.keep", "");
  }
  void TearDown() override {
    HostFs::SetDriveMap({});
    ChannelFixture::TearDown();
  }
  // The ini: the drive D layout, then the machine keys of the test.
  void Machine(const std::string& keys, const std::string& program = "") {
    // The test's keys are appended after Katalog, so they land in the Maskin1 section; the
    // optional second argument lands in the Program section instead. Sections and keys are
    // separated by CR LF, as in the real ini.
    WriteIni("[Program]\r\nTemp=D:\\TEMP\\\r\nHendelser=True\r\n" + program +
             "[Maskin1]\r\nKatalog=D:\\NC\\\r\n" + keys);
  }
  // A reception as a protocol runs it: every byte to the buffer and the head.
  static bool Receive(FileChannel& ch, const std::string& text, bool complete = true) {
    // The analysis is reset before the buffer opens, so head state from an earlier reception in
    // the same Run cannot leak into this one. Each byte then goes both to the buffer and to the
    // head analysis, which is the order a protocol uses. The noise flag is discarded, and the size
    // passed is the byte count of the text.
    ch.Files().ResetAnalysis();
    if (!ch.Files().OpenReceiveBuffer()) return false;
    for (char c : text) {
      ch.Files().WriteReceived(static_cast<unsigned char>(c));
      ch.Files().FeedHead(static_cast<unsigned char>(c));
    }
    bool noise = false;
    return ch.Files().CloseAndStore(complete, static_cast<std::int64_t>(text.size()), noise);
  }
  // The grid is read inside OnUi, and only row 1 is read because each test runs a single channel.
  std::string Cell(int column) {
    std::string text;
    OnUi([&] { text = grid.Cell(1, column); });
    return text;
  }
  static std::string Program(const std::string& name, const std::string& body) {
    return "%\r\n(" + name + ")\r\n" + body + "\r\nG0 X1\r\nG0 X2\r\nG0 X3\r\nM30\r\n%\r\n";
  }
};

// With BackupFiles=3 the current program has three backups: .Bak beside it, then .001 and .002 in
// the backup directory. After four receptions N1 has moved down to .002, and a fifth version would
// have pushed N1 out.
TEST_F(FileStore, BackupsRotateThroughBakAndTheBackupDirectory) {
  Machine("BackupFiles=3\r\nBackupKatalog=D:\\BAK\\\r\n");
  dir.Write("d/BAK/.keep", "");
  std::vector<bool> results;
  Run<LineChannel>(1, [&](FileChannel& ch) {
    for (int i = 1; i <= 4; ++i)
      results.push_back(Receive(ch, Program("O1", "N" + std::to_string(i))));
  });
  EXPECT_EQ(results, std::vector<bool>(4, true));
  EXPECT_EQ(dir.Read("d/NC/O1.NC"), Program("O1", "N4"));
  EXPECT_EQ(dir.Read("d/NC/O1.Bak"), Program("O1", "N3"));
  EXPECT_EQ(dir.Read("d/BAK/O1.001"), Program("O1", "N2"));
  EXPECT_EQ(dir.Read("d/BAK/O1.002"), Program("O1", "N1"));
  // A .003 would mean the chain kept more versions than BackupFiles allows.
  EXPECT_FALSE(std::filesystem::exists(dir / "d/BAK/O1.003"));
  // No temporary file is left behind.
  for (const auto& e : std::filesystem::directory_iterator(dir / "d/NC"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tavo-")) << e.path();
}

// With BakFiler=False and no BackupKatalog, the single backup is numbered .001 and stays in the
// program's own directory.
TEST_F(FileStore, WithoutBakFilesTheOldProgramMovesToTheFirstBackup) {
  Machine("BackupFiles=1\r\nBakFiler=False\r\n");
  Run<LineChannel>(1, [&](FileChannel& ch) {
    EXPECT_TRUE(Receive(ch, Program("O7", "N1")));
    EXPECT_TRUE(Receive(ch, Program("O7", "N2")));
  });
  EXPECT_EQ(dir.Read("d/NC/O7.NC"), Program("O7", "N2"));
  EXPECT_EQ(dir.Read("d/NC/O7.001"), Program("O7", "N1"));
  EXPECT_FALSE(std::filesystem::exists(dir / "d/NC/O7.Bak"));
  // The previous version moved: no held copy of it stays beside the program.
  for (const auto& e : std::filesystem::directory_iterator(dir / "d/NC"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tavo-")) << e.path();
}

// Explicit lengths keep the embedded NUL, because a const char* constructor would stop at it. Case
// one shows a run of bare LFs collapsing into a single CR LF. Case two shows that once the first
// line ends in CR LF, later odd endings are left alone.
TEST_F(FileStore, LineEndsAreMadeCrLfUnlessTheFirstLineAlreadyEndsSo) {
  struct Case {
    const char* name;
    std::string keys;
    std::string received;
    std::string stored;
  } cases[] = {
      {"LF only: runs become one CR LF", "", std::string("%\n(O2)\n\nA\0B\n%", 14),
       std::string("%\r\n(O2)\r\nA\0B\r\n%", 16)},
      {"CR LF first line: stored byte for byte", "", std::string("%\r\n(O2)\n\n\rA\r\n%", 15),
       std::string("%\r\n(O2)\n\n\rA\r\n%", 15)},
      {"TekstFormat off: as received", "TekstFormat=False\r\n", "%\n(O2)\n\nA\n%",
       "%\n(O2)\n\nA\n%"},
      {"FjernTegn bytes never reach the file", "FjernTegn=X\r\n", "%\r\n(O2)\r\nAXB\r\n%",
       "%\r\n(O2)\r\nAB\r\n%"},
  };
  // Each case rewrites the ini before its Run, and O2.NC is read after each Run, so every case
  // checks its own store.
  for (const auto& c : cases) {
    Machine(c.keys);
    Run<LineChannel>(1, [&](FileChannel& ch) { EXPECT_TRUE(Receive(ch, c.received)) << c.name; });
    EXPECT_EQ(dir.Read("d/NC/O2.NC"), c.stored) << c.name;
  }
}

// The data still reaches disk, but under .Gal instead of .NC, and CloseAndStore reports false. The
// status row names the .Gal file so the operator can find it.
TEST_F(FileStore, FaultyDataIsKeptAsGalAndReportedAsFailed) {
  Machine("");
  bool ok = true;
  Run<LineChannel>(1, [&](FileChannel& ch) {
    ch.Files().ResetAnalysis();
    ASSERT_TRUE(ch.Files().OpenReceiveBuffer());
    for (char c : Program("O3", "N1")) {
      ch.Files().WriteReceived(static_cast<unsigned char>(c));
      ch.Files().FeedHead(static_cast<unsigned char>(c));
    }
    ch.Files().SetReceptionFaulty(true);
    bool noise = false;
    ok = ch.Files().CloseAndStore(true, 40, noise);
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(dir.Read("d/NC/O3.Gal"), Program("O3", "N1"));
  EXPECT_FALSE(std::filesystem::exists(dir / "d/NC/O3.NC"));
  EXPECT_EQ(Cell(StatusGrid::kFileName), "O3.Gal");
}

// UtvidEkstra holds 60 characters, but only the first 50 appear between the old content and the
// new reception. The received text follows unchanged, with the old file kept at the front.
TEST_F(FileStore, ExtendAppendsWithAtMostFiftyCharactersBetween) {
  std::string extra(60, 'E');
  Machine("Utvid=UTVID\r\nUtvidEkstra=" + extra + "\r\n");
  dir.Write("d/NC/O4.NC", "OLD\r\n");
  Run<LineChannel>(1, [&](FileChannel& ch) {
    EXPECT_TRUE(Receive(ch, "%\r\n(O4)\r\nUTVID\r\nNEW\r\nG1\r\nG2\r\n"));
    EXPECT_TRUE(ch.Files().Extend());
  });
  EXPECT_EQ(dir.Read("d/NC/O4.NC"),
            "OLD\r\n" + std::string(50, 'E') + "%\r\n(O4)\r\nUTVID\r\nNEW\r\nG1\r\nG2\r\n");
}

// The first reception bypasses FeedHead. With Noise=5 its five bytes come back as success with
// noise set. The second reception passes complete=false: it still returns true, but nothing may
// reach O5.NC.
TEST_F(FileStore, NoiseIsDiscardedAndAnIncompleteReceptionIsNotStored) {
  Machine("Noise=5\r\n");
  Run<LineChannel>(1, [&](FileChannel& ch) {
    ch.Files().ResetAnalysis();
    ASSERT_TRUE(ch.Files().OpenReceiveBuffer());
    for (char c : std::string("(O5)\n"))
      ch.Files().WriteReceived(static_cast<unsigned char>(c));
    bool noise = false;
    EXPECT_TRUE(ch.Files().CloseAndStore(true, 5, noise));
    EXPECT_TRUE(noise);
    EXPECT_TRUE(Receive(ch, Program("O5", "N1"), false));
  });
  EXPECT_FALSE(std::filesystem::exists(dir / "d/NC/O5.NC"));
}

// MarkNameUsed appends "!" to the shown name. The next store then ignores the current name text
// and writes 0000.NC. StoreNow stores directly, with no head analysis fed.
TEST_F(FileStore, UsedNameMarkStoresTheNextProgramAsZeros) {
  Machine("FilNavnNullstill=True\r\n");
  Run<LineChannel>(1, [&](FileChannel& ch) {
    ch.Files().ShowFileName("O1.NC");
    ch.Files().MarkNameUsed();
    EXPECT_EQ(ch.Context().GetStatusCell(StatusGrid::kFileName), "O1.NC!");
    ch.Files().SetCurrentNameText("O9.NC");
    ASSERT_TRUE(ch.Files().OpenReceiveBuffer());
    for (char c : Program("O9", "N1"))
      ch.Files().WriteReceived(static_cast<unsigned char>(c));
    EXPECT_TRUE(ch.Files().StoreNow());
  });
  EXPECT_EQ(dir.Read("d/NC/0000.NC"), Program("O9", "N1"));
  EXPECT_FALSE(std::filesystem::exists(dir / "d/NC/O9.NC"));
}

// StoreProgram false means the head was a request rather than a program, and the name field shows
// what was requested. TallLengde=4 pads the number 12 to 0012. A '/' in the name appears as a
// directory separator. (P) turns the following name into a print request. The result of Receive is
// ignored because only the head decision is checked.
TEST_F(FileStore, TheHeadDecidesBetweenFetchAndStore) {
  struct Case {
    const char* name;
    std::string keys;
    std::string text;
    bool store;
    std::string field;
  } cases[] = {
      {"fetch request padded by TallLengde", "TallLengde=4\r\n", "%\r\n(O12)\r\nM30\r\n%\r\n",
       false, "O0012.NC"},
      {"M300 is no fetch keyword", "TallLengde=4\r\n", "%\r\n(O12)\r\nM300\r\n%\r\n", true,
       "O0012.NC"},
      {"keyword in line 5 is a program", "", "%\r\n(O13)\r\nG0\r\nG1\r\nM30\r\n%\r\n", true,
       "O13.NC"},
      {"KatalogTegn makes a directory", "", "%\r\n(SUB/P1)\r\nM30\r\n%\r\n", false, "SUB\\P1.NC"},
      {"print request", "", "%\r\n(P)(LISTE)\r\nG0\r\nG1\r\nG2\r\n", false, "LISTE.NC"},
  };
  for (const auto& c : cases) {
    Machine(c.keys);
    Run<LineChannel>(1, [&](FileChannel& ch) {
      Receive(ch, c.text);
      EXPECT_EQ(ch.Files().StoreProgram(), c.store) << c.name;
      EXPECT_EQ(ch.Context().GetStatusCell(StatusGrid::kFileName), c.field) << c.name;
    });
  }
}

// StartLagre2 and StoppLagre2 delimit the name <P9>, which sends that one transfer to Katalog2
// with Ext2. Primary() being true right after shows the switch lasted only for that store, so the
// next Program goes to Katalog with .NC.
TEST_F(FileStore, SecondaryCodesStoreInTheSecondDirectoryForOneTransfer) {
  Machine(
      "HenteProgram=Dobbel\r\nKatalog2=D:\\NC2\\\r\nExt2=.MPF\r\nStartLagre2=<\r\nStoppLagre2=>"
      "\r\n");
  dir.Write("d/NC2/.keep", "");
  Run<LineChannel>(1, [&](FileChannel& ch) {
    EXPECT_TRUE(Receive(ch, "%\r\n<P9>\r\nG0\r\nG1\r\nG2\r\n"));
    // The flag held through the store and is back to primary afterwards.
    EXPECT_TRUE(ch.Files().Primary());
    EXPECT_TRUE(Receive(ch, Program("P9", "N1")));
  });
  EXPECT_EQ(dir.Read("d/NC2/P9.MPF"), "%\r\n<P9>\r\nG0\r\nG1\r\nG2\r\n");
  EXPECT_EQ(dir.Read("d/NC/P9.NC"), Program("P9", "N1"));
}

TEST_F(FileStore, SharedDirectoriesPointIntoSiblingsOrBackHome) {
  struct Case {
    std::string katalog;
    std::string field;
  } cases[] = {
      {"D:\\NC\\", "..\\SUB\\P1.NC"},
      {"D:\\SUB\\", "P1.NC"},  // the machine's own directory: the prefix goes
  };
  for (const auto& c : cases) {
    WriteIni("[Program]\r\nTemp=D:\\TEMP\\\r\nFellesKataloger=True\r\n[Maskin1]\r\nKatalog=" +
             c.katalog + "\r\n");
    Run<LineChannel>(1, [&](FileChannel& ch) {
      Receive(ch, "%\r\n(SUB/P1)\r\nM30\r\n%\r\n");
      EXPECT_EQ(ch.Context().GetStatusCell(StatusGrid::kFileName), c.field) << c.katalog;
    });
  }
}

TEST_F(FileStore, NamesFromTheMachineStayInsideItsDirectories) {
  dir.Write("d/NC/MASKIN1/.keep", "");
  dir.Write("d/NC/MASKIN10/.keep", "");
  dir.Write("elsewhere/.keep", "");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "d/NC/MASKIN1/LINK");
  struct Case {
    const char* name;
    std::string header;
    std::string escaped;  // host path that must not be written
  } cases[] = {
      {"parent directories", "(../../X1)", "d/X1.NC"},
      {"absolute path", "(/TEMP/X2)", "d/TEMP/X2.NC"},
      {"sibling sharing the prefix", "(../MASKIN10/X3)", "d/NC/MASKIN10/X3.NC"},
      {"symbolic link out", "(LINK/X4)", "elsewhere/X4.NC"},
  };
  for (const auto& c : cases) {
    WriteIni(
        "[Program]\r\nTemp=D:\\TEMP\\\r\nHendelser=True\r\n[Maskin1]\r\nKatalog=D:"
        "\\NC\\MASKIN1\\\r\n");
    // Every case stores into the same 0000.NC, so it is removed first; the Read below then sees
    // only this case's data.
    std::filesystem::remove(dir / "d/NC/MASKIN1/0000.NC");
    bool ok = false;
    Run<LineChannel>(1, [&](FileChannel& ch) {
      ok = Receive(ch, "%\r\n" + c.header + "\r\nG0\r\nG1\r\nG2\r\n");
    });
    EXPECT_TRUE(ok) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / c.escaped)) << c.name;
    EXPECT_EQ(dir.Read("d/NC/MASKIN1/0000.NC"), "%\r\n" + c.header + "\r\nG0\r\nG1\r\nG2\r\n")
        << c.name;
    EXPECT_NE(Cell(StatusGrid::kMessage).find("Ugyldig filnavn"), std::string::npos) << c.name;
  }
  // A drive letter from the machine: D: itself is outside the directory.
  WriteIni(
      "[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nKatalog=D:\\NC\\MASKIN1\\\r\nFilNavnTegn=:"
      "\r\n");
  // FilNavnTegn=: lets the colon through into the name, so D:/X5 reaches the directory check
  // instead of being stripped first.
  Run<LineChannel>(1, [&](FileChannel& ch) { Receive(ch, "%\r\n(D:/X5)\r\nG0\r\nG1\r\nG2\r\n"); });
  EXPECT_FALSE(std::filesystem::exists(dir / "d/X5.NC"));
  // A subdirectory of its own is fine.
  dir.Write("d/NC/MASKIN1/SUB/.keep", "");
  Run<LineChannel>(
      1, [&](FileChannel& ch) { EXPECT_TRUE(Receive(ch, "%\r\n(SUB/X6)\r\nG0\r\nG1\r\nG2\r\n")); });
  EXPECT_TRUE(std::filesystem::exists(dir / "d/NC/MASKIN1/SUB/X6.NC"));
}

// The program is 300 KiB while the file size limit is 100 KiB. The store must fail before touching
// O8.NC, O8.Bak or O8.001, so no rotation may happen ahead of a successful write.
TEST_F(FileStore, AFailedWriteLeavesTheProgramAndItsBackupsAsTheyWere) {
  Machine("BackupFiles=2\r\n");
  dir.Write("d/NC/O8.NC", "CURRENT");
  dir.Write("d/NC/O8.Bak", "PREVIOUS");
  dir.Write("d/NC/O8.001", "OLDER");
  std::string big = "%\r\n(O8)\r\n" + std::string(300 * 1024, 'G') + "\r\n%\r\n";
  bool ok = true;
  std::string kept;
  Run<LineChannel>(1, [&](FileChannel& ch) {
    ch.Files().ResetAnalysis();
    ASSERT_TRUE(ch.Files().OpenReceiveBuffer());
    for (char c : big) {
      ch.Files().WriteReceived(static_cast<unsigned char>(c));
      ch.Files().FeedHead(static_cast<unsigned char>(c));
    }
    bool noise = false;
    // The buffer is closed before the limit is set, so the whole 300 KiB is already in the receive
    // buffer when the store runs.
    ASSERT_TRUE(ch.Files().CloseFile());
    // Every file write beyond 100 KiB now fails, as on a full disk.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 100 * 1024;
    // SIGXFSZ is ignored so that exceeding RLIMIT_FSIZE fails the write with an error instead of
    // ending the process. Both the limit and the handler are restored before anything else runs.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    ok = ch.Files().StoreNow();
    kept = ch.Files().KeptPath();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    (void)noise;
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(dir.Read("d/NC/O8.NC"), "CURRENT");
  EXPECT_EQ(dir.Read("d/NC/O8.Bak"), "PREVIOUS");
  EXPECT_EQ(dir.Read("d/NC/O8.001"), "OLDER");
  // The row shows the short text; the event log names the file, the reason
  // and where the received data went.
  EXPECT_EQ(Cell(StatusGrid::kMessage), kStoreFailedText);
  // The event log exists because Machine sets Hendelser=True; it lives in Katalog, named after the
  // machine.
  const std::string events = dir.Read("d/NC/MASKIN1.TXT");
  EXPECT_NE(events.find("Lagring av " + (dir / "d/NC/O8.NC") + " feilet - skrivefeil: "),
            std::string::npos)
      << events;
  // What came is kept: the backup directory cannot take it either (the
  // limit holds there too), so the receive buffer keeps it under a name of
  // its own, and the event log says where.
  ASSERT_FALSE(kept.empty());
  EXPECT_NE(events.find("ligger i " + HostFs::ShownPath(kept)), std::string::npos) << events;
  EXPECT_NE(kept.find("Mottatt."), std::string::npos) << kept;
  std::ifstream in(HostFs::ToHost(kept), std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, big);
}

// The target directory MISSING does not exist and may not be created, so the reception goes to
// BackupKatalog as Maskin1.NNN. The number is one past the largest below 999: 005 gives 006, with
// 999 not counted. After 998 the next would be 999, which exists, so 1000 is used. An empty
// directory gives 001.
TEST_F(FileStore, AnUnwritableTargetGoesToTheNextFreeBackupNumber) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;
    std::string next;
  } cases[] = {
      {"after the largest below 999", {"Maskin1.001", "Maskin1.005", "Maskin1.999"}, "Maskin1.006"},
      {"never over an existing one", {"Maskin1.998", "Maskin1.999"}, "Maskin1.1000"},
      {"empty directory", {}, "Maskin1.001"},
  };
  for (const auto& c : cases) {
    // The directory is emptied between cases so that numbers from the previous case do not count.
    std::filesystem::remove_all(dir / "d/BACKUP");
    for (const auto& f : c.existing)
      dir.Write("d/BACKUP/" + f, "KEEP");
    dir.Write("d/BACKUP/.keep", "");
    Machine("", "BackupKatalog=D:\\BACKUP\r\n");
    bool ok = true;
    Run<LineChannel>(1, [&](FileChannel& ch) {
      // The target's directory does not exist and may not be created.
      ch.Files().SetCurrentNameText("MISSING\\O1.NC");
      ASSERT_TRUE(ch.Files().OpenReceiveBuffer());
      for (char c : std::string("%\r\nG1\r\n%\r\n"))
        ch.Files().WriteReceived(static_cast<unsigned char>(c));
      ok = ch.Files().StoreNow();
    });
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(dir.Read("d/BACKUP/" + c.next), "%\r\nG1\r\n%\r\n") << c.name;
    for (const auto& f : c.existing)
      EXPECT_EQ(dir.Read("d/BACKUP/" + f), "KEEP") << c.name;
  }
}

// MaksMottakMB=1 makes WriteReceived refuse byte 1048577, so exactly 1024*1024 bytes are accepted
// out of the 2 MiB offered. CloseFile then reports the cut-off as a failure, and the message names
// the limit.
TEST_F(FileStore, AReceptionLargerThanTheLimitIsCutOffWithAMessage) {
  Machine("MaksMottakMB=1\r\n");
  Run<LineChannel>(1, [&](FileChannel& ch) {
    ASSERT_TRUE(ch.Files().OpenReceiveBuffer());
    size_t accepted = 0;
    for (size_t i = 0; i < 2 * 1024 * 1024; ++i) {
      if (!ch.Files().WriteReceived('A')) break;
      ++accepted;
    }
    EXPECT_EQ(accepted, 1024u * 1024u);
    EXPECT_FALSE(ch.Files().CloseFile());
  });
  EXPECT_NE(Cell(StatusGrid::kMessage).find("1 MB"), std::string::npos);
}

// A directory named Maskin1.RX takes the first buffer name, so the buffer falls back to the name
// with 0 appended. The path is shown in drive form, not as the host path.
TEST_F(FileStore, TheReceiveBufferFallsBackToNumberedNames) {
  Machine("");
  dir.Write("d/TEMP/Maskin1.RX/.keep", "");  // a directory in the way
  Run<LineChannel>(1, [&](FileChannel& ch) {
    EXPECT_TRUE(ch.Files().OpenReceiveBuffer());
    EXPECT_EQ(ch.Files().ReceiveBufferPath(), "D:\\TEMP\\Maskin1.RX0");
    ch.Files().CloseFile();
  });
}

// In "\r\r%" the second \r breaks the first partial match but starts a new one, giving a match
// after byte 3. In "ABABAC" the mismatch at byte 4 falls back to the partial "AB", giving a match
// at byte 6. An LF between \r and % prevents any match, and an empty sequence never matches.
TEST_F(FileStore, EndSequencesAreFoundWhereStartsOverlap) {
  Machine("");
  struct Case {
    std::string sequence, data;
    size_t matchedAfter;  // bytes fed until the match, 0 = never
  } cases[] = {
      {"\r%", "\r\r%", 3},   {"%%", "%%", 2}, {"ABAC", "ABABAC", 6},
      {"\r%", "\r\r\n%", 0}, {"", "%", 0},
  };
  Run<LineChannel>(1, [&](FileChannel& ch) {
    for (const auto& c : cases) {
      ch.Files().SetEndSequence(c.sequence);
      bool matched = false;
      size_t at = 0;
      // The loop stops at the first match, so `at` holds the position of the first match only, and
      // stays 0 when nothing matches.
      for (size_t i = 0; i < c.data.size() && !matched; ++i) {
        ch.Files().MatchEndSequence(static_cast<unsigned char>(c.data[i]), matched);
        if (matched) at = i + 1;
      }
      EXPECT_EQ(at, c.matchedAfter) << c.data;
    }
  });
}

// The state depends on the first line end and the byte after it. No end gives 0, a lone CR gives
// 1, CR LF gives 2, and CR LF followed by data gives 3. An LF alone, CR CR, or a blank line right
// after the first CR LF all give 4.
TEST_F(FileStore, TheLineEndStateFollowsTheFirstLine) {
  Machine("");
  struct Case {
    std::string bytes;
    int state;
  } cases[] = {{"AB", 0},  {"A\r", 1},    {"A\r\n", 2},     {"A\r\nB", 3},
               {"A\n", 4}, {"A\r\rB", 4}, {"A\r\n\r\nB", 4}};
  Run<LineChannel>(1, [&](FileChannel& ch) {
    for (const auto& c : cases) {
      // Each case opens a fresh buffer and closes it afterwards, so its state starts from the
      // first byte of that case.
      ASSERT_TRUE(ch.Files().OpenReceiveBuffer());
      for (char b : c.bytes)
        ch.Files().WriteReceived(static_cast<unsigned char>(b));
      EXPECT_EQ(ch.Files().LineEndState(), c.state) << c.bytes;
      ch.Files().CloseFile();
    }
  });
}

// The head starts with the Makro text (M), so the reception counts as handled and StoreProgram is
// false. The name field still shows O77.NC, and neither that file nor the 0000.NC fallback is
// written.
TEST_F(FileStore, AMacroIsLoggedAndNothingIsStored) {
  Machine("MakroProgram=PARENTESER\r\nMakro=(M)\r\n");
  Run<LineChannel>(1, [&](FileChannel& ch) {
    EXPECT_TRUE(Receive(ch, "%\r\n(M)(4)(O77)\r\nG0\r\nG1\r\n%\r\n"));
    EXPECT_TRUE(ch.Files().MacroHandled());
    EXPECT_FALSE(ch.Files().StoreProgram());
  });
  EXPECT_EQ(Cell(StatusGrid::kFileName), "O77.NC");
  EXPECT_FALSE(std::filesystem::exists(dir / "d/NC/0000.NC"));
}

}  // namespace
}  // namespace tavo::test

/*
 * Tests WriteListing, which writes a listing of the files matching a pattern in one of several
 * listing types read by ReadListingSettings from a machine section. The fixture maps drive D to a
 * temporary directory, creates files of given sizes with one fixed time, writes the listing to
 * D:\OUT and compares it byte for byte with golden files. Further tests cover an unknown type and
 * an unwritable output. A child process measures resident memory while fifty thousand files are
 * listed.
 */
#include "programs/listing.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/host_fs.h"
#include "programs/article_index.h"
#include "support/ini_fixture.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

// Each file defaults to 10 bytes; when directory is true, a folder is created instead and the size
// is ignored.
struct FileSpec {
  std::string name;
  std::size_t size = 10;
  bool directory = false;
};

// golden names the expected file, and keys are written under [Maskin1]. Directory and pattern are
// the arguments given to WriteListing.
struct ListingCase {
  const char* golden;
  const char* keys;  // lines of the machine section
  std::vector<FileSpec> files;
  const char* directory = "D:\\NC\\";
  const char* pattern = "*.NC";
};

// Reads in binary, so line ends and bytes compare exactly with the listing.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(TAVO_GOLDEN_DIR) + "/listing/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Noon, so that the date is the same in every time zone the tests run in.
std::chrono::system_clock::time_point FixedTime() {
  return std::chrono::system_clock::from_time_t(1781524800);  // 2026-06-15 12:00 UTC
}

class ListingTest : public test::IniFixture {
 protected:
  // The fixture maps drive D to dir_/d, and the destructor clears the map again so later tests
  // start from no mapping.
  ListingTest() { HostFs::SetDriveMap({{"D", dir_ / "d"}}); }
  ~ListingTest() override { HostFs::SetDriveMap({}); }

  void MakeFiles(const std::vector<FileSpec>& files) {
    // The listing directory must exist even in the case with no files.
    HostFs::ForceDirectories("D:\\NC\\");
    for (const FileSpec& f : files) {
      std::string path = "D:\\NC\\" + f.name;
      if (f.directory) {
        ASSERT_TRUE(HostFs::ForceDirectories(path));
        continue;
      }
      std::FILE* out = HostFs::OpenFile(path, "wb");
      ASSERT_NE(out, nullptr);
      std::string bytes(f.size, 'X');
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
      // Every file gets the same time, so time columns match the golden files.
      ASSERT_TRUE(HostFs::SetFileTime(path, FixedTime()));
    }
  }

  // Writes the keys as the Maskin1 section and reads the settings, passing D:\NC\. It then writes
  // the listing to D:\OUT and returns its bytes.
  std::string List(const char* keys, const char* directory, const char* pattern) {
    UseIni(std::string("[Maskin1]\n") + keys);
    ListingSettings s = ReadListingSettings("Maskin1", "D:\\NC\\");
    EXPECT_TRUE(WriteListing(s, "D:\\OUT", directory, pattern));
    std::ifstream in(HostFs::ToHost("D:\\OUT"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(ListingTest, EachTypeMatchesItsGoldenFile) {
  // C.TXT is left out by the pattern *.NC, and B.NC is created before A.NC, so the listing must
  // sort.
  const std::vector<FileSpec> ab{{"B.NC"}, {"A.NC"}, {"C.TXT"}};
  // Mazatrol shares the FANUC golden file. In the prefix case the directory argument ends in P,
  // and in the subdirectory cases the directories are created through FileSpec.
  const ListingCase cases[] = {
      {"fanuc.txt", "DirFilType=FANUC\n", ab},
      {"fanuc.txt", "DirFilType=Mazatrol\n", ab},
      {"fanuc_time.txt", "DirFilType=FANUC\nTime=True\nMaxLengde=8\n", ab},
      {"fanuc_limit.txt",
       "DirFilType=FANUC\nMaxKatalogLinjer=2\n",
       {{"E.NC"}, {"C.NC"}, {"D.NC"}, {"A.NC"}, {"B.NC"}}},
      {"fanuc_empty.txt", "DirFilType=FANUC\n", {}},
      {"fanuc_subdirs.txt",
       "DirFilType=FANUC\nUnderKataloger=True\n",
       {{"SUB", 0, true}, {"SUB.X", 0, true}, {"A.NC"}}},
      {"fanuc_prefix.txt", "DirFilType=FANUC\n", {{"P1.NC"}, {"P2.NC"}, {"Q3.NC"}}, "D:\\NC\\P"},
      {"okuma.txt", "DirFilType=OKUMA\n", ab},
      {"siemens.txt", "DirFilType=SIEMENS\n", ab},
      {"traub.txt", "DirFilType=TRAUB\n", ab},
      {"parentheses.txt", "DirFilType=PARANTES\nStartKode=%\nStoppKode=%\n", ab},
      {"okuma3000.txt", "DirFilType=OKUMA3000\n", ab},
      {"philips.txt", "DirFilType=PHILIPS\n", ab},
      {"philips_n.txt", "DirFilType=PHILIPS\nDirProgramNr=N77\n", ab},
      {"emco.txt", "DirFilType=EMCO\n", {{"10.NC"}, {"ABC.NC"}, {"12345.NC"}, {"0.NC"}}},
      {"rover.txt", "DirFilType=ROVERB\n", {{"AB-1.NC"}, {"X_Y.NC"}, {"TOOLONGNAME12.NC"}}},
      {"heidenhain.txt",
       "DirFilType=HEIDENHAIN\nMaxLengde=12\n",
       {{"P1.H", 3000}, {"P2.H", 100}, {"A-B.NC"}},
       "D:\\NC\\",
       "*.H"},
      {"heidenhain_bytes.txt",
       "DirFilType=HEIDENHAIN\nMaxLengde=8\nSector=1\n",
       {{"P1.H", 3000}, {"P2.H", 100}},
       "D:\\NC\\",
       "*.H"},
      {"heidenhain_subdirs.txt",
       "DirFilType=HEIDENHAIN\nMaxLengde=12\nUnderKataloger=True\n",
       {{"SUB\\A.H", 0, true}, {"SUB\\B", 0, true}, {"SUB\\P1.H", 3000}},
       "D:\\NC\\SUB\\",
       "*.H"},
      {"heidenhain_tdm.txt",
       "DirFilType=HEIDENHAINTDM\nMaxLengde=12\n",
       {{"P1.H", 3000}, {"TOOL.TDM", 10}},
       "D:\\NC\\",
       "*.H"},
      {"fanuc_columns.txt",
       "DirFilType=FANUC\nMaxLengde=4\nSize=True\nArtikkel=6\nBeskrivelse=12\n",
       {{"A.NC", 1234}, {"B.NC", 100}}},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(std::string(c.golden) + " / " + c.keys);
    test::TempDir fresh;
    // Each case maps D to a fresh directory, so no files from earlier cases show up.
    HostFs::SetDriveMap({{"D", fresh.path()}});
    MakeFiles(c.files);
    if (std::string(c.golden) == "fanuc_columns.txt")
      StoreArticleEntry({true, false}, "D:\\NC\\A.NC", "FLENS (80%)", "4711", false);
    EXPECT_EQ(List(c.keys, c.directory, c.pattern), Golden(c.golden));
    EXPECT_TRUE(HostFs::FileExists("D:\\OUT"));
    std::vector<std::string> left;
    // The listing is sorted through run files named after the output, and none may remain.
    HostFs::FindFiles("D:\\OUT.run*", left, true);
    EXPECT_TRUE(left.empty()) << "sort runs left behind";
  }
}

TEST_F(ListingTest, UnknownTypeWarnsAndListsNothing) {
  UseIni("[Maskin1]\nDirFilType=FANUK\n");
  ListingSettings s = ReadListingSettings("Maskin1", "D:\\NC\\");
  // An unknown DirFilType gives kNone and one message box with the machine name as caption.
  EXPECT_EQ(s.type, ListingType::kNone);
  auto boxes = op_->boxes(test::Box::Kind::kMessage);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Maskin1");
  EXPECT_EQ(boxes[0].text, "Ugyldig DirFilType: FANUK");
  // With kNone nothing is listed, and WriteListing returns false.
  EXPECT_FALSE(WriteListing(s, "D:\\OUT", "D:\\NC\\", "*.NC"));
}

TEST_F(ListingTest, UnwritableOutputFails) {
  MakeFiles({{"A.NC"}});
  UseIni("[Maskin1]\nDirFilType=FANUC\n");
  ListingSettings s = ReadListingSettings("Maskin1", "D:\\NC\\");
  // The output directory does not exist, so writing fails.
  EXPECT_FALSE(WriteListing(s, "D:\\MISSING\\OUT", "D:\\NC\\", "*.NC"));
}

// Lists a large directory in a child process and returns how much the
// child's resident memory grew, in kilobytes.
long ListingGrowthKb(const ListingSettings& s, const std::string& out) {
  // The listing runs in a fork, so the peak resident size measured is the child's alone.
  pid_t pid = ::fork();
  if (pid == 0) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    bool ok = WriteListing(s, out, "D:\\NC\\", "*.NC");
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is a peak, so this is how far the listing raised the peak, in kilobytes.
    long grown = after.ru_maxrss - before.ru_maxrss;
    ::_exit(ok ? static_cast<int>(std::min(grown / 256, 250L)) : 255);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Turns the exit code back into kilobytes; a child killed by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) * 256L : -1;
}

TEST_F(ListingTest, FiftyThousandFilesAreListedInOrderInBoundedMemory) {
  constexpr int kFiles = 50000;
  HostFs::ForceDirectories("D:\\NC\\");
  const std::string host = HostFs::ToHost("D:\\NC\\");
  // Long names, so that holding them all would show in the memory use.
  for (int i = kFiles; i-- > 0;) {
    char name[96];
    // Written through the host path directly, giving 50,000 empty files with long names.
    std::snprintf(name, sizeof name, "%s/PROGRAM-FOR-A-LONG-PART-NUMBER-%06d.NC", host.c_str(), i);
    std::FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // With MaxKatalogLinjer=0, all fifty thousand entries are expected in the listing.
  UseIni("[Maskin1]\nDirFilType=FANUC\nMaxKatalogLinjer=0\nTimeSize=True\nMaxLengde=60\n");
  ListingSettings s = ReadListingSettings("Maskin1", "D:\\NC\\");
  long grownKb = ListingGrowthKb(s, "D:\\OUT");
  ASSERT_GE(grownKb, 0);
#if !TAVO_UNDER_ASAN
  // Holding every entry would take well over 10 MB. (Under AddressSanitizer
  // freed blocks are held back and count as resident, so only the order and
  // the count are checked there.)
  EXPECT_LT(grownKb, 4096);
#endif
  // Adds the measured growth to the test's recorded output.
  RecordProperty("grown_kb", static_cast<int>(grownKb));

  // dir_/d is where the fixture maps drive D, so this is D:\OUT on the host.
  std::ifstream in(dir_ / "d/OUT", std::ios::binary);
  std::string line, previous;
  int entries = 0;
  while (std::getline(in, line)) {
    if (!line.starts_with("(PROGRAM-")) continue;
    // Entries must come in strictly increasing order, with no duplicates.
    EXPECT_LT(previous, line);
    previous = line;
    ++entries;
  }
  EXPECT_EQ(entries, kFiles);
  // The highest number is the last entry.
  EXPECT_TRUE(previous.starts_with("(PROGRAM-FOR-A-LONG-PART-NUMBER-049999"));
}

}  // namespace
}  // namespace tavo

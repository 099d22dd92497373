#pragma once
// The article index of a program directory: ArtIndex.Bin beside the
// programs, one record per program with the article number and description
// found in the program's header comments. It is a register file (see
// register_file.h) of 141-byte records keyed by the upper-cased file name,
// compared without regard to letter case. Directory listings show its
// article and description beside each file name.
//
// Record layout (short strings are a length byte and the characters, padded
// with blanks to the full width):
//   0   31  file name, up to 30 characters, upper-cased (the key)
//   31  31  article, up to 30 characters
//   62  51  description, up to 50 characters
//   113 26  zero bytes
//   139 1   source flag: 0 when the header comments carried the tags,
//           1 when the text at the top of the program stood in for them
//   140 1   13 (CR)
//
// On Windows the file is marked hidden and system; Linux has no such
// attributes. Listings select files by program extension, so the index
// (extension .Bin) does not appear in them anyway.
//
// Nothing here throws. If the index cannot be written the program is still
// stored and nobody is told: the index is only a convenience.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "programs/register_file.h"

namespace tavo {

inline constexpr std::uint16_t kArticleRecordSize = 141;
inline constexpr std::size_t kArticleNameWidth = 30;
inline constexpr std::size_t kArticleArticleWidth = 30;
inline constexpr std::size_t kArticleDescriptionWidth = 50;
inline constexpr std::size_t kArticleNameOffset = 0;
inline constexpr std::size_t kArticleArticleOffset = 31;
inline constexpr std::size_t kArticleDescriptionOffset = 62;
inline constexpr std::size_t kArticleFlagOffset = 139;
inline constexpr std::size_t kArticleEndOffset = 140;
// Bytes read from the start of a program by ScanHeader.
inline constexpr std::size_t kArticleHeadBytes = 250;
inline constexpr char kArticleIndexName[] = "ArtIndex.Bin";

// Section Program: Index / Indeks, BakIndex / BakIndeks.
struct ArticleIndexSettings {
  bool on = false;      // keep article indexes
  bool backup = false;  // a replaced program's old entry goes to NAME.BAK
};
ArticleIndexSettings ReadArticleIndexSettings();

// What the head of a program says about it.
struct ArticleHeader {
  std::string article, description;
  bool headUsed = false;  // description is the program's first text
};

// Reads at most the first 250 bytes of the program and looks for tagged
// header comments:
//   (S)(x)(y)(description)(article)  on one line, the first group right
//                                    after (S)
//   (A)(article)  and  (B)(description)  on lines of their own, any order
// A line end ends any tag in progress. For the name rules 18 and 19 the
// description loses everything up to and including its first ":". The
// description is cut to 50 characters, the article to 30. When neither was
// found, the description is the program's first text (printable bytes, each
// CR and LF as a blank, at most 50) and headUsed is set. A file that cannot
// be read gives empty texts and headUsed false.
ArticleHeader ScanHeader(std::string_view path, int nameRule);

// True for the name rules whose programs are indexed: 1, 12, 13, 18..21.
bool IndexedNameRule(int nameRule);

// Scans the stored program (path text of its full path) and stores its entry
// in the directory's index; nothing when the index is off or the rule is not
// one of IndexedNameRule.
void UpdateArticleIndex(const ArticleIndexSettings& settings, std::string_view path, int nameRule);

// Stores an entry for the program with the given texts. Both texts are
// trimmed; nothing happens when the index is off or both are empty. A
// non-empty text replaces the stored one, an empty one keeps it. An entry
// from the program's first text (headUsed) never replaces one that came from
// tagged comments. With backup on, the entry being replaced is first copied
// to the name with the extension BAK (the name of the program's backup).
void StoreArticleEntry(const ArticleIndexSettings& settings, std::string_view path,
                       std::string_view description, std::string_view article, bool headUsed);

// One index entry, decoded.
struct ArticleEntry {
  std::string name;  // upper-cased file name, the key
  std::string article, description;
  bool headUsed = false;
};

// The index file of the directory a program path names: its directory part
// followed by ArtIndex.Bin; empty when the path has no directory part.
std::string ArticleIndexFileFor(std::string_view path);
// The key of a file name: upper-cased, at most 30 characters.
std::string ArticleKeyOf(std::string_view fileName);

// A descriptor for an index file: record size, text key compare and test,
// and the cleared record as the new-record default.
FilBesk SetupArticleIndex(std::string indexFile);
// Compares the file names of two records (by their length bytes), without
// regard to letter case.
int CompareArticleKeys(const RegisterRecord& a, const RegisterRecord& b);

// The record of an entry: the name upper-cased, the texts cut to their
// widths and padded with blanks.
RegisterRecord EncodeArticleRecord(const ArticleEntry& entry);
// The entry of a record; a length byte beyond its field's width is cut to it.
ArticleEntry DecodeArticleRecord(const RegisterRecord& record);

// Looks a file name up in an index file (path text). False, with a cleared
// entry (empty texts, flag false), when the index or the name is missing.
bool FindArticleEntry(std::string_view indexFile, std::string_view fileName, ArticleEntry& entry);

}  // namespace tavo

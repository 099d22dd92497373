/*
 * Keeps the per-directory article index. ScanHeader reads a program's first bytes and picks out
 * the tagged article and description texts. StoreArticleEntry trims them and merges them into the
 * register record keyed by the upper-cased file name, and FindArticleEntry reads one back. Records
 * are packed and unpacked by EncodeArticleRecord and DecodeArticleRecord as length-prefixed short
 * strings. Every register access goes through a FilBesk made by SetupArticleIndex, which supplies
 * the record size, key comparison, key test and blank record.
 */
#include "programs/article_index.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/config.h"
#include "core/host_fs.h"
#include "core/pascal_string.h"
#include "core/path_text.h"
#include "core/win1252.h"

namespace tavo {
namespace {

// Configuration section that ReadArticleIndexSettings reads, with both spellings of each key.
constexpr char kSection[] = "Program";
// Cap on the fallback description built from printable head bytes; it equals the description field
// width, so the text fits that field uncut.
constexpr std::size_t kHeadTextLimit = 50;
// The name's dot must stand early enough for NAME.BAK to fit the key.
constexpr std::size_t kBackupDotLimit = 28;

// CR or LF. A line end both resets the tag reader and becomes a blank in the fallback text.
bool IsLineEnd(unsigned char ch) {
  return ch == 13 || ch == 10;
}

// Control characters and blanks off both ends.
std::string Trimmed(std::string_view text) {
  // Any byte at or below the blank counts, so tabs, CR, LF and other control bytes are trimmed;
  // the unsigned cast keeps bytes above 127 from counting.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::size_t from = 0, to = text.size();
  while (from < to && blank(text[from]))
    ++from;
  while (to > from && blank(text[to - 1]))
    --to;
  return std::string(text.substr(from, to - from));
}

// Writes a length-prefixed field: the length byte at offset, then width blanks, then at most width
// characters over them. A 35-character text in a 30-wide field stores length 30 and its first 30
// characters. The record must hold offset + 1 + width bytes.
void PutShortString(RegisterRecord& r, std::size_t offset, std::size_t width,
                    std::string_view text) {
  const std::size_t len = std::min(text.size(), width);
  r[offset] = static_cast<std::uint8_t>(len);
  std::fill(r.begin() + static_cast<std::ptrdiff_t>(offset + 1),
            r.begin() + static_cast<std::ptrdiff_t>(offset + 1 + width), ' ');
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(len),
            r.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

// The length byte is clamped both to the field width and to what is left of the record, so a short
// or damaged record gives a shorter string and is not read past its end; a record that does not
// reach offset gives an empty string.
std::string GetShortString(const RegisterRecord& r, std::size_t offset, std::size_t width) {
  if (r.size() <= offset) return {};
  std::size_t len = std::min<std::size_t>(r[offset], width);
  len = std::min(len, r.size() - offset - 1);
  auto begin = r.begin() + static_cast<std::ptrdiff_t>(offset + 1);
  return std::string(begin, begin + static_cast<std::ptrdiff_t>(len));
}

// The validKey test of the descriptor: a record of the full size whose name length byte lies
// between 1 and the name width.
bool HasArticleKey(const RegisterRecord& record) {
  return record.size() == kArticleRecordSize && record[kArticleNameOffset] > 0 &&
         record[kArticleNameOffset] <= kArticleNameWidth;
}

// Three outcomes, kept apart so that an unreadable index is not mistaken for an absent entry.
enum class Lookup { kFound, kMissing, kFailed };

// The stored record of the entry's key; a cleared record when the index or
// the key is missing. kFailed when the index exists but cannot be read: the
// caller must not take that as "no entry" and overwrite what is there.
Lookup LookUp(FilBesk& d, const RegisterRecord& probe, RegisterRecord& record) {
  record = d.blank;
  const int err = OpenRegister(d, RegisterMode::kRead);
  // A register that does not exist yet is reported as missing; any other open error is a failure.
  if (err == kRegisterNotFound) return Lookup::kMissing;
  if (err != kRegisterOk) return Lookup::kFailed;
  // FindRecord gives a negative index when the key is absent. d.failed is tested first, so a
  // search that hit a read error does not pass for "not found".
  const std::int64_t index = FindRecord(d, probe);
  Lookup result = Lookup::kMissing;
  if (d.failed)
    result = Lookup::kFailed;
  else if (index >= 0)
    result = ReadRecord(d, index, record) ? Lookup::kFound : Lookup::kFailed;
  // A failed read may have filled part of record; resetting it means only kFound ever hands back
  // stored data.
  if (result != Lookup::kFound) record = d.blank;
  // Reached on every path after a successful open, so the register is never left open.
  CloseRegister(d);
  return result;
}

}  // namespace

// Each setting accepts two key spellings. The second key wins when both are present, because the
// first key's value is its default.
ArticleIndexSettings ReadArticleIndexSettings() {
  ArticleIndexSettings s;
  s.on = ReadIniBool(kSection, "Index", false);
  s.on = ReadIniBool(kSection, "Indeks", s.on);
  s.backup = ReadIniBool(kSection, "BakIndex", false);
  s.backup = ReadIniBool(kSection, "BakIndeks", s.backup);
  return s;
}

// Positions in the tag reader are 1-based, matching the Pascal-style Copy and Delete used on the
// spans.
ArticleHeader ScanHeader(std::string_view path, int nameRule) {
  ArticleHeader result;
  std::FILE* f = HostFs::OpenFile(path, "rb");
  if (f == nullptr) return result;
  unsigned char head[kArticleHeadBytes];
  // A file shorter than the buffer just gives a smaller n; only a stream error throws away the
  // scan.
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  const bool readFailed = std::ferror(f) != 0;
  std::fclose(f);
  if (readFailed) return result;

  // States of the tag reader. (S) leads through 2..8 to both texts at once;
  // (A) through 12..18 to the article; (B) through 22..26 to the
  // description.
  constexpr int kFinal = -1;
  int state = 0;
  // 1-based bounds; a text is found when its end is at or past its start.
  std::size_t descStart = 1, descEnd = 0, artStart = 1, artEnd = 0;
  std::string headText;

  // The loop stops early once kFinal is set, either by (S) closing its article group or by (A) and
  // (B) both having found their text.
  for (std::size_t i = 0; i < n && state != kFinal; ++i) {
    const unsigned char ch = head[i];
    // p is the 1-based position of ch, so text after a '(' at p starts at p + 1 and text before a
    // ')' at p ends at p - 1.
    const std::size_t p = i + 1;
    // The fallback text takes every byte up to the limit, whether or not a tag is being read;
    // bytes outside 32..127 other than CR and LF are skipped.
    if (headText.size() < kHeadTextLimit) {
      if (ch >= 32 && ch <= 127)
        headText += static_cast<char>(ch);
      else if (IsLineEnd(ch))
        headText += ' ';
    }
    switch (state) {
      case 0:
        if (ch == '(') state = 1;
        break;
      case 1:
        // The byte after '(' chooses the tag; any other byte drops back to state 0.
        state = ch == 'S' ? 2 : ch == 'A' ? 12 : ch == 'B' ? 22 : 0;
        break;
      case 2:
        state = ch == ')' ? 3 : 0;
        break;
      case 3:
        state = ch == '(' ? 4 : 0;
        break;
      case 4:  // inside the first group: wait for the second
        if (ch == '(') state = 5;
        break;
      case 5:  // inside the second group: wait for the description
        if (ch == '(') {
          state = 6;
          // For (S)(x)(y)(DESC)(ART), the '(' of DESC at p = 10 sets descStart to 11, and its ')'
          // at p = 15 sets descEnd to 14, a span of four bytes.
          descStart = p + 1;
        }
        break;
      case 6:
        // An empty group "()" leaves descEnd one below descStart, which counts as not found.
        if (ch == ')') {
          state = 7;
          descEnd = p - 1;
        }
        break;
      case 7:
        if (ch == '(') {
          state = 8;
          artStart = p + 1;
        }
        break;
      case 8:
        if (ch == ')') {
          state = kFinal;
          artEnd = p - 1;
        }
        break;
      case 12:
        state = ch == ')' ? 17 : 0;
        break;
      case 17:
        if (ch == '(') {
          state = 18;
          artStart = p + 1;
        }
        break;
      case 18:
        if (ch == ')') {
          // (A) and (B) go back to state 0, so the other tag can still be read later in the head.
          state = 0;
          artEnd = p - 1;
        }
        break;
      case 22:
        state = ch == ')' ? 25 : 0;
        break;
      case 25:
        if (ch == '(') {
          state = 26;
          descStart = p + 1;
        }
        break;
      case 26:
        if (ch == ')') {
          state = 0;
          descEnd = p - 1;
        }
        break;
      default:
        break;
    }
    // Applied after the switch, so a CR inside a group abandons it without setting the closing
    // bound.
    if (IsLineEnd(ch)) state = 0;  // a line end ends any tag
    // This also ends the scan once (A) and (B) have each closed a group; an (S) description alone
    // still waits for its article.
    if (descEnd >= descStart && artEnd >= artStart) state = kFinal;
  }

  const std::string_view bytes(reinterpret_cast<const char*>(head), n);
  // A span whose end lies below its start gives empty text.
  auto span = [&](std::size_t start, std::size_t end) {
    return end >= start ? Copy(bytes, static_cast<std::ptrdiff_t>(start),
                               static_cast<std::ptrdiff_t>(end - start + 1))
                        : std::string();
  };
  result.description = span(descStart, descEnd);
  result.article = span(artStart, artEnd);
  // Deletes through the first ':', so "OP 10: FACE" becomes " FACE"; the leading blank goes later
  // when StoreArticleEntry trims it.
  if (nameRule == 18 || nameRule == 19)
    Delete(result.description, 1, static_cast<std::ptrdiff_t>(Pos(":", result.description)));
  // The cut comes after the ':' removal, so the 50 characters are counted from what remains.
  result.description = Copy(result.description, 1, kArticleDescriptionWidth);
  result.article = Copy(result.article, 1, kArticleArticleWidth);
  // The head text is used only when neither tag gave any text. If the head text is also empty,
  // StoreArticleEntry stores nothing.
  if (result.description.empty() && result.article.empty()) {
    result.description = std::move(headText);
    result.headUsed = true;
  }
  return result;
}

bool IndexedNameRule(int nameRule) {
  switch (nameRule) {
    case 1:
    case 12:
    case 13:
    case 18:
    case 19:
    case 20:
    case 21:
      return true;
    default:
      return false;
  }
}

void UpdateArticleIndex(const ArticleIndexSettings& settings, std::string_view path, int nameRule) {
  if (!settings.on || !IndexedNameRule(nameRule)) return;
  const ArticleHeader h = ScanHeader(path, nameRule);
  StoreArticleEntry(settings, path, h.description, h.article, h.headUsed);
}

void StoreArticleEntry(const ArticleIndexSettings& settings, std::string_view path,
                       std::string_view description, std::string_view article, bool headUsed) {
  if (!settings.on) return;
  // The texts are trimmed before the empty test, so tags holding only blanks count as absent.
  const std::string desc = Trimmed(description);
  const std::string art = Trimmed(article);
  if (desc.empty() && art.empty()) return;
  const std::string indexFile = ArticleIndexFileFor(path);
  const std::string name = ExtractFileName(path);
  // A path without a directory part or a file name has no index to update.
  if (indexFile.empty() || name.empty()) return;

  FilBesk d = SetupArticleIndex(indexFile);
  ArticleEntry entry;
  entry.name = ArticleKeyOf(name);
  RegisterRecord stored;
  // The probe carries only the key; the read-only lookup closes the register again before any
  // write.
  const Lookup lookup = LookUp(d, EncodeArticleRecord(entry), stored);
  // An unreadable index is left as it is, so its entry is not replaced by one built from blank
  // defaults.
  if (lookup == Lookup::kFailed) return;
  const bool found = lookup == Lookup::kFound;
  // When not found, the blank record decodes to empty texts and a false flag, so the merges below
  // fall back to empty text.
  const ArticleEntry old = DecodeArticleRecord(stored);

  // The program replaced an older version, which the store kept as
  // NAME.BAK: its entry goes with it.
  if (found && settings.backup) {
    const std::size_t dot = ExtPos(name);
    // Copy keeps the name through its dot, and "BAK" is appended. A dot at position 27 at most
    // gives a key of at most 30 characters, the key width.
    if (dot > 0 && dot < kBackupDotLimit) {
      ArticleEntry backup = old;
      backup.name = ArticleKeyOf(Copy(name, 1, static_cast<std::ptrdiff_t>(dot)) + "BAK");
      // The backup keeps the old entry's texts and flag under the BAK key.
      StoreRecord(d, EncodeArticleRecord(backup));
    }
  }

  // A description from the program's first text is only a stand-in: it
  // never replaces one taken from tagged comments.
  if (found && headUsed && !old.headUsed) return;
  // An empty text keeps the stored one: a program that now carries only (A) keeps its old
  // description.
  entry.description = desc.empty() ? old.description : desc;
  entry.article = art.empty() ? old.article : art;
  entry.headUsed = headUsed;
  StoreRecord(d, EncodeArticleRecord(entry));
}

std::string ArticleIndexFileFor(std::string_view path) {
  const std::string dir = ExtractFilePath(path);
  return dir.empty() ? std::string() : dir + kArticleIndexName;
}

// The name is cut before upper-casing, so keys agree with the 30-character name field.
std::string ArticleKeyOf(std::string_view fileName) {
  return AnsiUpper(Copy(fileName, 1, kArticleNameWidth));
}

// Every register call on an article index needs this descriptor. Its blank record is what LookUp
// and FindArticleEntry hand back for a missing entry.
FilBesk SetupArticleIndex(std::string indexFile) {
  FilBesk d;
  d.recordSize = kArticleRecordSize;
  d.fileName = std::move(indexFile);
  d.compare = CompareArticleKeys;
  d.validKey = HasArticleKey;
  d.blank = EncodeArticleRecord(ArticleEntry{});
  return d;
}

// Both names are upper-cased again, so records written in any letter case compare equal. The
// result is folded to -1, 0 or 1.
int CompareArticleKeys(const RegisterRecord& a, const RegisterRecord& b) {
  const std::string ka = AnsiUpper(GetShortString(a, kArticleNameOffset, kArticleNameWidth));
  const std::string kb = AnsiUpper(GetShortString(b, kArticleNameOffset, kArticleNameWidth));
  const int c = ka.compare(kb);  // byte order (unsigned)
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

RegisterRecord EncodeArticleRecord(const ArticleEntry& entry) {
  // The record starts zero-filled, so the bytes between the description and the flag stay zero.
  RegisterRecord r(kArticleRecordSize, 0);
  PutShortString(r, kArticleNameOffset, kArticleNameWidth, AnsiUpper(entry.name));
  PutShortString(r, kArticleArticleOffset, kArticleArticleWidth, entry.article);
  PutShortString(r, kArticleDescriptionOffset, kArticleDescriptionWidth, entry.description);
  r[kArticleFlagOffset] = entry.headUsed ? 1 : 0;
  r[kArticleEndOffset] = 13;
  return r;
}

ArticleEntry DecodeArticleRecord(const RegisterRecord& record) {
  ArticleEntry e;
  e.name = GetShortString(record, kArticleNameOffset, kArticleNameWidth);
  e.article = GetShortString(record, kArticleArticleOffset, kArticleArticleWidth);
  e.description = GetShortString(record, kArticleDescriptionOffset, kArticleDescriptionWidth);
  // A record too short to reach the flag reads as false.
  e.headUsed = record.size() > kArticleFlagOffset && record[kArticleFlagOffset] != 0;
  return e;
}

bool FindArticleEntry(std::string_view indexFile, std::string_view fileName, ArticleEntry& entry) {
  FilBesk d = SetupArticleIndex(std::string(indexFile));
  ArticleEntry probe;
  probe.name = ArticleKeyOf(fileName);
  RegisterRecord record;
  // An empty name is not looked up, since HasArticleKey rejects a name length of zero.
  const bool found = !probe.name.empty() && GetRecord(d, EncodeArticleRecord(probe), record);
  entry = DecodeArticleRecord(found ? record : d.blank);
  return found;
}

}  // namespace tavo

/*
 * Recognises program names under each configured rule. NameRuleNumber turns a rule name into a
 * number, RunNameRule calls the rule function of that number, and RecogniseProgramName wraps the
 * call. It cuts the received head to the configured lines and seeds found from the keyword check.
 * The rule then writes name, found, primary and extend into the NameSearch result, after which an
 * empty name becomes kNoName and digit runs are padded. Each rule is one or more FindBetween
 * searches built through Search, with fallbacks chosen by mode.
 */
#include "programs/name_rules.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "core/text_format.h"
#include "core/win1252.h"

namespace tavo {

namespace {

using Rule = void (*)(NameSearch&);

// The Fanuc rules drop everything before the first occurrence of this control character.
constexpr std::string_view kDc2 = "\x12";

bool Contains(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

// 1-based position of c, 0 if absent.
std::size_t Pos(std::string_view text, char c) {
  const std::size_t p = text.find(c);
  return p == std::string_view::npos ? 0 : p + 1;
}

// A limit derived from MaxLengde, kept within int.
int Scaled(int maxLength, int factor, int add) {
  // Computed in long long and clamped, so a huge MaxLengde cannot overflow. For example, 20 with
  // factor 2 and add 1 gives 41.
  const long long v = static_cast<long long>(maxLength) * factor + add;
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// A FindBetween search with the machine's settings, adjusted per call.
class Search {
 public:
  // Starts from the machine's settings with once off. Each setter changes only this object, so
  // Search(other) copies a configured search and a variant leaves the original as it was.
  explicit Search(const NameSearch& s) {
    options_.maxLength = s.in.maxLength;
    options_.extra = s.in.extra;
    options_.check = s.in.numberCheck;
    options_.numeric = s.in.numeric;
    options_.debug = s.in.debug;
  }
  Search& Numeric(bool on = true) {
    options_.numeric = on;
    return *this;
  }
  Search& Once(bool on = true) {
    options_.once = on;
    return *this;
  }
  Search& NoCheck() {
    options_.check = false;
    return *this;
  }
  Search& MaxLength(int n) {
    options_.maxLength = n;
    return *this;
  }
  Search& NoExtra() {
    options_.extra.reset();
    return *this;
  }
  std::string Find(std::string_view text, std::string_view keyword, std::string_view start,
                   std::string_view stop) const {
    return FindBetween(text, keyword, start, stop, options_);
  }

 private:
  SearchOptions options_;
};

// The value of a search, or nothing when it found none.
std::string OrEmpty(std::string value) {
  return IsNoName(value) ? std::string() : value;
}

// A pair of letter values (J and K, X and Y): a missing second value is
// empty, and a missing first value is empty when the second was found.
void EmptyMissing(std::string& first, std::string& second) {
  // J 0000 with K 5 gives J empty and K 5. J 3 with K 0000 gives J 3 and K empty. When both are
  // missing, J stays 0000 and K becomes empty, so J + K is still 0000.
  const bool secondFound = !IsNoName(second);
  if (!secondFound) second.clear();
  if (secondFound && IsNoName(first)) first.clear();
}

// Everything from the first DC2 on (the whole text without one).
std::string FromFirstDc2(std::string_view text) {
  const std::size_t p = text.find(kDc2);
  return std::string(p == std::string_view::npos ? text : text.substr(p));
}

// Fanuc controls write the program number after "O" or after ":"; the
// keyword follows what the head uses.
std::string AdaptOColon(std::string_view head, std::string keyword) {
  const bool colonLines = Contains(head, " :");
  const bool oLines = Contains(head, " O");
  const bool keyColon = keyword.find(':') != std::string::npos;
  const bool keyO = keyword.find('O') != std::string::npos;
  // Only the first O or ":" of the keyword is swapped, and only when the head uses just one of the
  // two line forms. For example, keyword O in a head with " :" lines and no " O" lines becomes
  // ":".
  if (colonLines && !oLines && !keyColon && keyO) {
    keyword[keyword.find('O')] = ':';
  } else if (oLines && !colonLines && !keyO && keyColon) {
    keyword[keyword.find(':')] = 'O';
  }
  return keyword;
}

// The text up to and including the first space at or after the first p (or
// q); with lastWord only the last word of that (from the space before its
// last three characters on).
std::string Isolate(std::string_view text, char p, char q, bool lastWord) {
  std::size_t i = text.find(p);
  if (i == std::string_view::npos) i = text.find(q);
  if (i == std::string_view::npos) return std::string(text);
  // The part ends with the space after the found letter. For "N1 G0 X5 Y6 Z7" with X it is "N1 G0
  // X5 ", and with lastWord the text from index 5 on, " X5 ".
  const std::size_t space = text.find(' ', i);
  std::string out(space == std::string_view::npos ? text : text.substr(0, space + 1));
  if (lastWord && out.size() > 3) {
    const std::size_t w = out.rfind(' ', out.size() - 4);
    if (w != std::string::npos) out.erase(0, w);
  }
  return out;
}

// Names built from the values of I, J, K, F, Q and R words.
std::string IjkName(const NameSearch& s, std::string_view head, std::string_view keyword,
                    bool lastWord) {
  // The keyword is checked on the whole head, but every letter value is read only from the
  // isolated part.
  if (FindKeyword(head, keyword, s.in.numberCheck) == 0) return std::string(kNoName);
  const std::string t = Isolate(head, 'J', 'K', lastWord);
  Search numeric = Search(s).Numeric();
  std::string i = OrEmpty(numeric.Find(t, "I", "I", ""));
  if (!i.empty()) i += '\\';
  std::string j = numeric.Find(t, "J", "J", "");
  std::string k = numeric.Find(t, "K", "K", "");
  EmptyMissing(j, k);
  const std::string f = OrEmpty(numeric.Find(t, "F", "F", ""));
  const std::string q = OrEmpty(numeric.Find(t, "Q", "Q", ""));
  const std::string r = OrEmpty(numeric.Find(t, "R", "R", ""));
  // This test runs after the searches: without J or K in the isolated part, the name is kNoName
  // whatever I, F, Q or R held.
  if (t.find_first_of("JK") == std::string::npos) return std::string(kNoName);
  return i + j + k + f + q + r;
}

// Names built from the values of coordinate words: Z (with K) as the
// directory, X (with I) and Y (with J) as the name.
std::string CoordinateName(const NameSearch& s, std::string_view keyword, bool lastWord) {
  Search numeric = Search(s).Numeric();
  std::string name(kNoName);
  if (FindKeyword(s.head, keyword, s.in.numberCheck) != 0) {
    const std::string t = Isolate(s.head, 'X', 'Y', lastWord);
    const std::string k = OrEmpty(numeric.Find(t, "K", "K", ""));
    const std::string z = numeric.Find(t, "Z", "Z", "");
    // K joins the directory only when Z was found, and a lone K is dropped. For example, "Z1 K2
    // X3" gives 12\3.
    const std::string zPart = IsNoName(z) ? std::string() : z + k + '\\';
    std::string x = numeric.Find(t, "X", "X", "");
    std::string y = numeric.Find(t, "Y", "Y", "");
    EmptyMissing(x, y);
    x += OrEmpty(numeric.Find(t, "I", "I", ""));
    y += OrEmpty(numeric.Find(t, "J", "J", ""));
    name = zPart + x + y;
  }
  // In store mode a missing coordinate name falls back to the number after the keyword itself.
  if (s.mode == NameMode::kStore && IsNoName(name)) {
    name = numeric.Find(s.head, keyword, keyword, "");
  }
  return name;
}

// Okuma names after "$": only in a store text with "%", or in a request
// without "%".
std::string OkumaDollar(const NameSearch& s, std::string_view keyword) {
  std::string name = Search(s).Once().NoCheck().Find(s.head, keyword, keyword, "");
  const bool percent = Contains(s.head, "%");
  // In store mode a head without "%" loses its name. In the other modes a head with "%" does.
  if (s.mode == NameMode::kStore ? !percent : percent) name = kNoName;
  return name;
}

// Okuma program files end in ".MIN"; the name gets the machine's extension.
void ReplaceMin(NameSearch& s) {
  if (SameText(s.in.ext, ".MIN")) return;
  // The name is cut at its first .MIN, so anything after it is dropped before the extension is
  // appended.
  const std::size_t p = s.result.name.find(".MIN");
  if (p != std::string::npos) s.result.name = s.result.name.substr(0, p) + s.in.ext;
}

std::string NumberName(const NameSearch& s, std::string_view keyword, std::string_view start,
                       std::string_view stop) {
  std::string name = Search(s).Numeric().Find(s.head, keyword, start, stop);
  // Directory names stay unpadded. Others are left-padded to MaxLengde, so 7 with MaxLengde 4
  // gives 0007.
  if (s.mode != NameMode::kDirectory && !IsNoName(name)) name = PadNumber(name, s.in.maxLength);
  return name;
}

// A pattern such as "(\)(#)": codes separated by "\" (a directory part
// between the codes around it) and "#" (a name part).
std::string PatternName(const NameSearch& s, std::string_view keyword, std::string_view pattern) {
  // A keyword containing "#" is cut to its first character.
  if (keyword.find('#') != std::string_view::npos) keyword = keyword.substr(0, 1);
  std::vector<std::string_view> codes;
  std::vector<char> separators;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '#' && pattern[i] != '\\') continue;
    codes.push_back(pattern.substr(begin, i - begin));
    separators.push_back(pattern[i]);
    begin = i + 1;
  }
  codes.push_back(pattern.substr(begin));
  std::string directory;
  std::string name;
  for (std::size_t i = 0; i < separators.size(); ++i) {
    const std::string v = Search(s).Find(s.head, keyword, codes[i], codes[i + 1]);
    if (IsNoName(v)) continue;
    if (separators[i] == '\\') {
      directory += v + '\\';
    } else {
      name += v;
    }
  }
  // A directory alone is not a name: without any name part the result is kNoName.
  return name.empty() ? std::string(kNoName) : directory + name;
}

struct TagResult {
  std::string name = std::string(kNoName);
  bool found = false;
  bool primary = true;
  bool extend = false;
};

// Names in bracket tags: "(L)(name)" fetches, "(L)(dir)(name)" fetches from
// a directory, "(F)(" fetches with the secondary codes, "(E)(" extends.
TagResult BracketTag(const NameSearch& s, bool numeric) {
  static constexpr std::array<std::string_view, 5> kTags = {"(L)(", "(S)(", "(D)(", "(P)(", "(T)("};
  TagResult r;
  // The five tags are indexed by the mode's numeric value.
  std::string tag(kTags[static_cast<std::size_t>(s.mode)]);
  r.found = ParenTag(s.head, tag);
  if (!r.found && s.mode == NameMode::kFetch && ParenTag(s.head, "(F)(")) {
    tag = "(F)(";
    r.found = true;
    r.primary = false;
  }
  if (!r.found && s.mode == NameMode::kStore && ParenTag(s.head, "(E)(")) {
    tag = "(E)(";
    r.found = true;
    r.extend = true;
  }
  if (!r.found) return r;
  Search search = Search(s).Numeric(numeric).NoCheck();
  // The first bracket is read with twice MaxLengde and may be the whole name or a directory.
  // "(L)(A1)" gives d = A1 and no second bracket, so the name is A1. "(L)(DIR)(A1)" gives DIR\A1.
  const std::string d =
      OrEmpty(Search(search).MaxLength(Scaled(s.in.maxLength, 2, 0)).Find(s.head, tag, tag, ")"));
  const std::string key = tag + d + ")(";
  const std::string n = search.Find(s.head, key, key, ")");
  if (d.empty()) {
    r.name = n;
  } else if (!IsNoName(n)) {
    r.name = d + '\\' + n;
  } else {
    // With no second bracket, the first one is the name, or in directory mode a directory with a
    // trailing backslash.
    r.name = s.mode == NameMode::kDirectory ? d + '\\' : d;
  }
  return r;
}

void SetFromTag(NameSearch& s, const TagResult& t) {
  s.result.name = t.name;
  s.result.found = t.found;
  s.result.primary = t.primary;
  s.result.extend = t.extend;
}

// The Mazatrol name between the keyword and ")", after ":" when the head
// writes "(...:name)", else after "(".
std::string MazatrolLongName(const NameSearch& s, int maxLength) {
  const bool store = s.mode == NameMode::kStore;
  const std::string keyword = store ? std::string("O") : s.in.codes.keyword;
  const std::size_t colonAt = Pos(s.head, ':');
  // Pos gives 0 for a missing character. So ":" counts only when it stands before a present ")"
  // and after "(" if there is one.
  const bool colon = colonAt < Pos(s.head, ')') && Pos(s.head, '(') < colonAt;
  Search search = Search(s).MaxLength(maxLength).Once();
  std::string name = Contains(s.head, "O") && colon ? search.Find(s.head, keyword, ":", ")")
                                                    : search.Find(s.head, keyword, "(", ")");
  // A store name is replaced by the number after O when none was found, or when a name taken from
  // the "(" form starts with MG3-.
  if (store && (IsNoName(name) || (!colon && name.starts_with("MG3-")))) {
    name = Search(s).Numeric().Once().Find(s.head, "O", "O", "");
  }
  return name;
}

bool IsStore(const NameSearch& s) {
  return s.mode == NameMode::kStore;
}

}  // namespace

void RuleStandard(NameSearch& s) {
  const ModeCodes& c = s.in.codes;
  // Only in directory mode is the search limited to the first start code.
  s.result.name =
      Search(s).Once(s.mode == NameMode::kDirectory).Find(s.head, c.keyword, c.start, c.stop);
}

void RuleOkuma(NameSearch& s) {
  const ModeCodes& c = s.in.codes;
  // Every start code is tried only in store mode; other modes try just the first. When that gives
  // nothing, the "$" form is tried.
  s.result.name = Search(s).Once(!IsStore(s)).Find(s.head, c.keyword, c.start, c.stop);
  if (IsNoName(s.result.name)) s.result.name = OkumaDollar(s, "$");
  ReplaceMin(s);
}

void RuleDouble(NameSearch& s) {
  const ModeCodes& c = s.in.codes;
  s.result.name = Search(s).Find(s.head, c.keyword, c.start, c.stop);
  if (!IsNoName(s.result.name)) return;
  s.result.name = Search(s).Find(s.head, c.keyword2, c.start2, c.stop2);
  // primary stays true when neither set of codes gives a name. It turns false only when the second
  // set found one.
  s.result.primary = IsNoName(s.result.name);
}

void RuleSingle(NameSearch& s) {
  const ModeCodes& c = s.in.codes;
  if (!IsStore(s) &&
      static_cast<long long>(s.head.size()) >= static_cast<long long>(s.in.maxLength) + 20) {
    s.result.name = kNoName;
    return;
  }
  s.result.name = Search(s).Once().Find(s.head, c.keyword, c.start, c.stop);
}

void RuleNumber(NameSearch& s) {
  const ModeCodes& c = s.in.codes;
  s.result.name = NumberName(s, c.keyword, c.start, c.stop);
}

void RuleNumber2(NameSearch& s) {
  const ModeCodes& c = s.in.codes;
  s.result.name = NumberName(s, c.keyword, c.start, c.stop);
  if (!IsNoName(s.result.name)) return;
  s.result.name = NumberName(s, c.keyword2, c.start2, c.stop2);
  s.result.primary = IsNoName(s.result.name);
}

namespace {
// The program number of a Fanuc store text: after the keyword, else after
// ":", "O" or "N".
std::string FanucStoreNumber(const NameSearch& s, std::string_view head, std::string_view keyword,
                             std::string name) {
  // The keyword is tried first, with the number check, then ":", "O" and "N" without it. The first
  // search that yields a number wins.
  if (IsNoName(name)) name = Search(s).Numeric().Find(head, keyword, keyword, "");
  for (std::string_view code : {":", "O", "N"}) {
    if (IsNoName(name)) name = Search(s).Numeric().NoCheck().Find(head, code, code, "");
  }
  return name;
}
}  // namespace

void RuleFanucIjk(NameSearch& s) {
  const std::string head = FromFirstDc2(s.head);
  const std::string keyword = AdaptOColon(head, s.in.codes.keyword);
  // found is a plain substring test here, without the digit check of FindKeyword.
  s.result.found = Contains(head, keyword);
  s.result.name = IjkName(s, head, keyword, false);
  // In store mode an IJK name is kept if there is one. Only without it does the program number
  // fill in.
  if (IsStore(s)) s.result.name = FanucStoreNumber(s, head, keyword, s.result.name);
}

void RuleFanucJk(NameSearch& s) {
  const std::string head = FromFirstDc2(s.head);
  if (IsStore(s)) {
    s.result.name = FanucStoreNumber(s, head, s.in.codes.keyword, std::string(kNoName));
    return;
  }
  const std::string t = Isolate(head, 'J', 'K', false);
  // The O or ":" choice looks only at the isolated part, not at the whole head.
  const std::string keyword = AdaptOColon(t, s.in.codes.keyword);
  s.result.found = Contains(t, keyword);
  Search numeric = Search(s).Numeric();
  // The keyword must count in the isolated part before J and K are read.
  std::string j = numeric.Find(t, keyword, "J", "");
  std::string k = numeric.Find(t, keyword, "K", "");
  EmptyMissing(j, k);
  s.result.name = j + k;
}

void RuleUniversal(NameSearch& s) {
  s.result.name = PatternName(s, s.in.codes.keyword, s.in.codes.start);
}

void RuleUniversal2(NameSearch& s) {
  const ModeCodes& c = s.in.codes;
  s.result.name = PatternName(s, c.keyword, c.start);
  if (!IsNoName(s.result.name)) return;
  s.result.name = PatternName(s, c.keyword2, c.start2);
  s.result.primary = IsNoName(s.result.name);
}

void RuleSiemens3(NameSearch& s) {
  const ModeCodes& c = s.in.codes;
  // Numbers here are at most four digits, and the machine's extra characters are ignored.
  Search search = Search(s).MaxLength(4).Numeric().NoExtra();
  if (IsStore(s)) {
    Search noCheck = Search(search).NoCheck();
    const std::string sub = noCheck.Find(s.head, "%SP", "L", "");
    // A subprogram gets L in front of its number. Otherwise the name is the number after "%".
    s.result.name = IsNoName(sub) ? noCheck.Find(s.head, "%", "%", "") : "L" + sub;
    return;
  }
  s.result.name = search.Find(s.head, c.keyword, c.start, "");
  if (!IsNoName(s.result.name)) return;
  // Both searches use the same start code; only the second keyword marks a subprogram.
  const std::string sub = search.Find(s.head, c.keyword2, c.start, "");
  if (!IsNoName(sub)) s.result.name = "L" + sub;
}

void RuleSiemens8(NameSearch& s) {
  const ModeCodes& c = s.in.codes;
  if (IsStore(s)) {
    // Store names are up to seven plain characters after "%", not a number.
    s.result.name =
        Search(s).NoExtra().MaxLength(7).Numeric(false).NoCheck().Find(s.head, "%", "%", "");
    return;
  }
  Search search = Search(s).NoExtra().MaxLength(4).Numeric();
  const std::string main = search.Find(s.head, c.keyword, c.start, "");
  if (!IsNoName(main)) {
    // The MPF or SPF prefix tells a main program from a subprogram.
    s.result.name = "MPF" + main;
    return;
  }
  const std::string sub = search.Find(s.head, c.keyword2, c.start, "");
  s.result.name = IsNoName(sub) ? std::string(kNoName) : "SPF" + sub;
}

void RuleParentheses(NameSearch& s) {
  SetFromTag(s, BracketTag(s, s.in.numeric));
  // Only in store mode does a name-less result fall back to the number after a code letter.
  if (IsStore(s) && IsNoName(s.result.name)) s.result.name = DigitName(s.head);
}

void RuleOkumaParentheses(NameSearch& s) {
  // Only name and found are taken from the tag; primary and extend keep the values they had.
  const TagResult t = BracketTag(s, s.in.numeric);
  s.result.name = t.name;
  s.result.found = t.found;
  if (IsNoName(s.result.name)) {
    // A directory request with $DIR and no "%" reads the name after $DIR, and counts as found even
    // if that search fails.
    if (s.mode == NameMode::kDirectory && !Contains(s.head, "%") && Contains(s.head, "$DIR")) {
      s.result.found = true;
      s.result.name = OkumaDollar(s, "$DIR");
    } else {
      s.result.name = OkumaDollar(s, "$");
    }
  }
  ReplaceMin(s);
}

void RulePhilips(NameSearch& s) {
  // E100= takes precedence over E97= as the base of the mode codes.
  const std::string base = Contains(s.head, "E100=") ? "E100=" : "E97=";
  std::string code;
  switch (s.mode) {
    case NameMode::kFetch:
      code = base + "1";
      break;
    case NameMode::kStore:
      code = "E9";
      break;
    case NameMode::kDirectory:
      code = base + "2";
      break;
    case NameMode::kPrint:
      code = base + "5";
      break;
    case NameMode::kTool:
      code = "#";
      break;
  }
  // Outside store mode the mode code must occur or no search is made. In store mode E9 still has
  // to count for the searches below.
  if (!IsStore(s) && !Contains(s.head, code)) {
    s.result.name = kNoName;
    return;
  }
  Search search = Search(s).Numeric().Once();
  std::string directory = OrEmpty(search.Find(s.head, code, "E99=", ""));
  if (!directory.empty()) directory += '\\';
  std::string name = search.Find(s.head, code, "E98=", "");
  if (!IsNoName(name)) name += OrEmpty(search.Find(s.head, code, "E96=", ""));
  if (IsStore(s)) {
    Search noCheck = Search(search).NoCheck();
    if (IsNoName(name)) name = noCheck.Find(s.head, "%", "%", "");
    if (IsNoName(name)) name = noCheck.Find(s.head, "PM", "PM", "");
    // This last fallback tries every N, not just the first.
    if (IsNoName(name)) name = Search(s).Numeric().NoCheck().Find(s.head, "N", "N", "");
  }
  s.result.name = directory + name;
}

void RuleFanucCassette(NameSearch& s) {
  // primary is reset here, and only the (F)( form turns it false.
  s.result.primary = true;
  const std::string head = IsStore(s) ? FromFirstDc2(s.head) : s.head;
  std::string code;
  switch (s.mode) {
    case NameMode::kFetch:
      code = "\x1B&H";
      break;
    case NameMode::kStore:
      code = ":";
      break;
    case NameMode::kDirectory:
      code = "\x1B&D";
      break;
    case NameMode::kPrint:
    case NameMode::kTool:
      code = "#<>#";
      break;
  }
  // A code followed by E disqualifies the head. For store, ":E" anywhere makes ":" unusable even
  // if a plain ":" occurs too.
  bool found = Contains(head, code) && !Contains(head, code + "E");
  if (!found && IsStore(s)) {
    code = "O";
    found = Contains(head, code);
  }
  if (!found && s.mode == NameMode::kFetch) {
    code = "(F)(";
    const std::size_t p = head.find('(');
    // (F)( counts only when it stands at the first "(" of the head.
    found = p != std::string::npos && head.compare(p, code.size(), code) == 0;
    if (found) s.result.primary = false;
  }
  s.result.found = found;
  s.result.name =
      found ? Search(s).Numeric().NoCheck().Find(head, code, code, "") : std::string(kNoName);
}

void RuleXyz(NameSearch& s) {
  s.result.name = CoordinateName(s, s.in.codes.keyword, false);
}

void RuleSiemensXyz(NameSearch& s) {
  static constexpr std::array<std::string_view, 5> kCodes = {"G7", "%", "G8", "G9", "G6"};
  const std::string_view code = kCodes[static_cast<std::size_t>(s.mode)];
  // The code is chosen by the mode's numeric value and checked with the digit check always on, so
  // G7 does not match in G70.
  s.result.found = FindKeyword(s.head, code, true) != 0;
  if (!s.result.found) {
    s.result.name = kNoName;
    return;
  }
  // PF wins over %SP, which wins over a plain "%". The chosen code becomes the keyword.
  const std::string code2 = Contains(s.head, "PF") ? "PF" : Contains(s.head, "%SP") ? "L" : "%";
  // Coordinate names come from the last word up to the first X or Y. A store head without "@"
  // gives the number after the code instead.
  if (!IsStore(s) || Contains(s.head, "@")) {
    s.result.name = CoordinateName(s, code2, true);
  } else {
    s.result.name = Search(s).Numeric().NoCheck().Find(s.head, code2, code2, "");
  }
}

void RuleMazatrolLong(NameSearch& s) {
  s.result.name = MazatrolLongName(s, s.in.maxLength);
}

void RuleMazatrolShort(NameSearch& s) {
  if (IsStore(s)) {
    s.result.name = Search(s).Numeric().Once().Find(s.head, "O", "O", "");
    return;
  }
  // Outside numeric mode the name may be twice MaxLengde plus one characters long, so 8 allows 17.
  const int maxLength = s.in.numeric ? s.in.maxLength : Scaled(s.in.maxLength, 2, 1);
  s.result.name = MazatrolLongName(s, maxLength);
  // Padding applies only to names without a directory separator.
  if (!IsNoName(s.result.name) && s.result.name.find_first_of("/\\") == std::string::npos) {
    s.result.name = PadNumber(s.result.name, s.in.maxLength);
  }
}

void RuleComments(NameSearch& s) {
  const ModeCodes& c = s.in.codes;
  if (!IsStore(s)) {
    // Outside store mode the name is the text in the first parentheses, and the keyword is
    // required.
    s.result.name = Search(s).Once().Find(s.head, c.keyword, "(", ")");
    return;
  }
  // In store mode each "(" is tried until a comment gives a cleaned name. The keyword codes and
  // then DigitName serve as fallbacks.
  s.result.name = Search(s).Find(s.head, "(", "(", ")");
  if (IsNoName(s.result.name))
    s.result.name = Search(s).Numeric().Find(s.head, c.keyword, c.start, c.stop);
  if (IsNoName(s.result.name)) s.result.name = DigitName(s.head);
}

void RuleFaptComments(NameSearch& s) {
  const ModeCodes& c = s.in.codes;
  if (!IsStore(s)) {
    s.result.name = Search(s).Once().Find(s.head, c.keyword, "(", ")");
    return;
  }
  s.result.name = Search(s).NoCheck().Find(s.head, "(", "(", ")");
  if (!IsNoName(s.result.name)) return;
  // head2 is the second line window, which RecogniseProgramName builds only for rule 21. A FAPT
  // name found there sets primary false.
  s.result.name = FaptName(s.head2, s.in.numeric, s.in.extra, s.in.maxLength);
  s.result.primary = IsNoName(s.result.name);
  if (IsNoName(s.result.name))
    s.result.name = Search(s).Numeric().Find(s.head, c.keyword, c.start, c.stop);
  if (IsNoName(s.result.name)) s.result.name = DigitName(s.head);
}

void RuleCincinnati(NameSearch& s) {
  const std::string name = "NAME=\"";
  const std::string path = "PATH=\"";
  const std::string quote = "\"";
  Search search = Search(s).NoCheck().Once();
  if (IsStore(s)) {
    std::string n = search.Find(s.head, name, name, quote);
    if (!IsNoName(n)) {
      const std::string p = search.Find(s.head, path, path, quote);
      // PATH becomes a directory in front of the name unless it reads PATHALL.
      if (p != "PATHALL" && !IsNoName(p)) n = p + '\\' + n;
    }
    s.result.name = n;
    s.result.found = !IsNoName(n);
    return;
  }
  const std::string key = name + s.in.codes.keyword + quote;
  // When the key occurs anywhere, the text inside "(MSG," ... ")" is taken. Failing that, the
  // first parentheses from the key on are used.
  s.result.name = search.Find(s.head, key, "(MSG,", ")");
  const std::size_t at = s.head.find(key);
  s.result.found = at != std::string::npos;
  if (s.result.found && IsNoName(s.result.name)) {
    s.result.name = search.Find(std::string_view(s.head).substr(at), key, "(", ")");
  }
}

void RuleSiemensIjk(NameSearch& s) {
  if (!IsStore(s)) {
    s.result.name = IjkName(s, s.head, s.in.codes.keyword, true);
    return;
  }
  s.result.name = kNoName;
  // Store heads use "%" as keyword only when they contain "@". Otherwise, or when that gives no
  // name, DigitName is used.
  if (Contains(s.head, "@")) s.result.name = IjkName(s, s.head, "%", true);
  if (IsNoName(s.result.name)) s.result.name = DigitName(s.head);
}

void RuleIjk(NameSearch& s) {
  s.result.name = IjkName(s, s.head, s.in.codes.keyword, false);
}

void RuleNumberSeries(NameSearch& s) {
  const bool fetch = s.mode == NameMode::kFetch;
  if (!fetch && !IsStore(s)) {
    s.result.name = kNoName;
    return;
  }
  const ModeCodes& c = s.in.codes;
  const std::string v = Search(s).Numeric().Find(s.head, c.start, c.start, c.stop);
  int parsed = 0;
  // A value that does not parse counts as 0. long long keeps n - h from overflowing.
  const long long n = ParseIntText(v, parsed) ? parsed : 0;
  const long long h = s.in.fetchNumber;
  long long number = 0;
  // With fetch number 1000 and MaxLengde 4: fetching 1012 is found and gives 0012, and storing 500
  // is found and gives 0500. Storing 1012 is not found and keeps 1012.
  if (fetch) {
    s.result.found = n > h;
    number = n - h;
  } else {
    s.result.found = n > 0 && n <= h;
    number = n;
  }
  if (s.result.found) {
    s.result.name = PadNumber(std::to_string(number), s.in.maxLength);
  } else {
    // A number of the series that is not a request is a program to store:
    // it must not come back as a requested name.
    s.result.name = fetch ? std::string(kNoName) : v;
  }
}

void RuleSiemensN(NameSearch& s) {
  // Any ")(" in the head switches to the bracket tags, read as plain text rather than numbers.
  if (Contains(s.head, ")(")) {
    SetFromTag(s, BracketTag(s, false));
    return;
  }
  Search search = Search(s).Numeric(false).NoCheck();
  if (!IsStore(s)) {
    s.result.name = search.Find(s.head, s.in.codes.keyword, "(", ")");
    return;
  }
  std::string head;
  // Runs of spaces collapse to one, so the stop codes, which end in a single space, still match.
  for (char ch : s.head) {
    if (ch != ' ' || head.empty() || head.back() != ' ') head += ch;
  }
  std::string stop = "_MPF ";
  // _SPF marks a subprogram and sets primary false. "%_N_PART1_MPF" followed by a space gives
  // PART1.
  if (Contains(head, "_SPF ")) {
    stop = "_SPF ";
    s.result.primary = false;
  }
  // The "% O" form, a number after O, takes precedence over the %_N_ form.
  s.result.name = Contains(head, "% O") ? search.Find(head, "% O", "% O", "")
                                        : search.Find(head, "%_N_", "%_N_", stop);
}

int NameRuleNumber(std::string_view value, bool* known) {
  static constexpr std::array<std::pair<std::string_view, int>, 32> kNames = {{
      {"STANDARD", 0},      {"OKUMA", 1},        {"DOBBEL", 2},
      {"DOBBELT", 2},       {"STANDARD2", 2},    {"ENKELT", 3},
      {"NUMMER", 4},        {"NUMMER2", 5},      {"FANUCIJK", 6},
      {"FANUCJK", 7},       {"UNIVERSAL", 8},    {"UNIVERSAL2", 9},
      {"SIEMENS3", 10},     {"SIEMENS8", 11},    {"X", 12},
      {"PARENTESER", 12},   {"OKUMAX", 13},      {"OKUMAPARENTESER", 13},
      {"PHILIPS", 14},      {"FANUCKASETT", 15}, {"XYZ", 16},
      {"SIEMENSX", 17},     {"SIEMENSXYZ", 17},  {"MAZATROLLANGT", 18},
      {"MAZATROLKORT", 19}, {"KOMMENTARER", 20}, {"FAPTKOMMENTARER", 21},
      {"CINCINATTI", 22},   {"SIEMENSIJK", 23},  {"IJK", 24},
      {"NUMMERSERIE", 25},  {"SIEMENS_N", 26},
  }};
  // Matching is exact after upper-casing, and several names map to the same number.
  const std::string upper = AnsiUpper(value);
  for (const auto& [name, rule] : kNames) {
    if (upper == name) {
      if (known) *known = true;
      return rule;
    }
  }
  // Unknown names give rule 0 and, when known is given, set it to false. known may be null.
  if (known) *known = false;
  return 0;
}

void RunNameRule(int rule, NameSearch& search) {
  // Entry i is the rule for which NameRuleNumber returns i.
  static constexpr std::array<Rule, kNameRuleCount> kRules = {
      RuleStandard,      RuleOkuma,        RuleDouble,      RuleSingle,           RuleNumber,
      RuleNumber2,       RuleFanucIjk,     RuleFanucJk,     RuleUniversal,        RuleUniversal2,
      RuleSiemens3,      RuleSiemens8,     RuleParentheses, RuleOkumaParentheses, RulePhilips,
      RuleFanucCassette, RuleXyz,          RuleSiemensXyz,  RuleMazatrolLong,     RuleMazatrolShort,
      RuleComments,      RuleFaptComments, RuleCincinnati,  RuleSiemensIjk,       RuleIjk,
      RuleNumberSeries,  RuleSiemensN,
  };
  // Out-of-range numbers run rule 0.
  if (rule < 0 || rule >= kNameRuleCount) rule = 0;
  kRules[static_cast<std::size_t>(rule)](search);
}

NameResult RecogniseProgramName(int rule, NameMode mode, std::string_view head,
                                const NameInputs& inputs, bool primary) {
  NameResult result;
  result.primary = primary;
  // A store whose name comes from the field skips all searching, and the name keeps NameResult's
  // starting value.
  if (mode == NameMode::kStore && inputs.nameFromField) {
    result.found = true;
    result.useFieldName = true;
    return result;
  }
  const int firstLine = mode == NameMode::kStore ? inputs.startLine : 1;
  NameSearch search{mode, LineWindow(head, firstLine, inputs.maxLines),
                    rule == 21 ? LineWindow(head, 1, inputs.maxLines2) : std::string(), inputs,
                    result};
  // found is seeded from the keyword check on the windowed head, and rules may override it. extend
  // starts false on each call.
  search.result.found = FindKeyword(search.head, inputs.codes.keyword, inputs.numberCheck) != 0;
  search.result.extend = false;
  RunNameRule(rule, search);

  result = std::move(search.result);
  // Empty names become kNoName, so callers see a single marker for no name.
  if (result.name.empty()) result.name = kNoName;
  // Digit padding is skipped for directories. digitLength 4 turns O12.MIN into O0012.MIN.
  if (!IsNoName(result.name) && inputs.digitLength > 0 && mode != NameMode::kDirectory) {
    result.name = PadFirstDigitRun(result.name, inputs.digitLength);
  }
  // Nothing to extend without a name (padding can turn "0" into "0000").
  result.extend = result.extend && !IsNoName(result.name);
  return result;
}

}  // namespace tavo

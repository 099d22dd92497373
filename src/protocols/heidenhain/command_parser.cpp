/*
 * Parses the command layer from bytes the channel hands over. ParseCommandBlock splits an SOH
 * block into type, name and letter. EscCollector gathers the bytes after an ESC until they match
 * the directory request or a file command, and ParseFileCommand takes such bytes apart.
 * NameProblem screens a name before it is joined to a directory.
 */
#include "protocols/heidenhain/command_parser.h"

#include <algorithm>

#include "protocols/heidenhain/block_codec.h"

namespace tavo::heidenhain {

bool ParseCommandBlock(std::string_view block, CommandBlock& out) {
  if (block.size() < 3 || static_cast<unsigned char>(block[0]) != kSoh) return false;
  out.type = block[1];
  // The name is everything between the type byte and the last byte; SOH, 'H', "PART", 'A' (7
  // bytes) gives substr(2, 4) = "PART", and a 3-byte block gives an empty name.
  out.name.assign(block.substr(2, block.size() - 3));
  out.letter = block.back();
  return true;
}

namespace {

bool IsFileCommand(const std::string& b) {
  if (b.size() < 5 || static_cast<unsigned char>(b[0]) != kEsc) return false;
  if (b[2] != ' ' || (b[1] != 'D' && b[1] != 'N' && b[1] != 'F' && b[1] != 'P')) return false;
  if (b[b.size() - 2] != '\r' || b.back() != '\n') return false;
  // CR LF only at the end.
  return b.find("\r\n") == b.size() - 2;
}

}  // namespace

EscCollector::Step EscCollector::Feed(unsigned char byte) {
  if (byte == kSoh) {
    bytes_.clear();
    return Step::kSoh;
  }
  // overflowed_ stays set until Restart, even after the collection starts afresh.
  if (bytes_.size() >= kMaxEscCommand) overflowed_ = true;
  // At the bound, or on ETX, EOT or ESC, the collection restarts with the current byte; each ESC
  // therefore begins a fresh command.
  if (byte == kEtx || byte == kEot || byte == kEsc || bytes_.size() >= kMaxEscCommand)
    bytes_.clear();
  bytes_.push_back(static_cast<char>(byte));
  if (bytes_ == "\x1BO D\r\n") return Step::kDirectory;
  if (IsFileCommand(bytes_)) return Step::kFile;
  return Step::kMore;
}

bool ParseFileCommand(std::string_view bytes, FileCommand& out) {
  if (bytes.size() < 5 || static_cast<unsigned char>(bytes[0]) != kEsc || bytes[2] != ' ' ||
      !bytes.ends_with("\r\n"))
    return false;
  out = {};
  out.letter = bytes[1];
  size_t from = 3;
  if (out.letter == 'D' || out.letter == 'N' || out.letter == 'P') {
    out.type = bytes[3];
    from = 4;
  } else if (out.letter != 'F') {
    return false;
  }
  size_t end = bytes.size() - 2;
  // min keeps the substring in range when the type byte is the CR: for ESC 'D' ' ' CR LF, from is
  // 4 and end is 3, giving an empty argument.
  out.argument.assign(bytes.substr(std::min(from, end), end - std::min(from, end)));
  size_t comma = out.argument.find(',');
  if (comma == std::string::npos) {
    out.first = out.argument;
  } else {
    out.first = out.argument.substr(0, comma);
    // The second name skips one character after the comma; "A, B" gives "B", while "A,B" (comma+2
    // = 3, not below the size) leaves it empty.
    if (comma + 2 < out.argument.size()) out.second = out.argument.substr(comma + 2);
  }
  return true;
}

std::string NameProblem(std::string_view name, size_t maxLength) {
  if (name.empty()) return "navnet mangler";
  if (name.size() > maxLength) return "lengre enn " + std::to_string(maxLength) + " tegn";
  // ".." is refused anywhere in the name, not only as a whole part.
  if (name.find("..") != std::string_view::npos) return "peker ut av katalogen";
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return "inneholder kontrolltegn";
    if (c == '\\' || c == '/' || c == ':') return "inneholder en katalog";
    if (c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
      return "inneholder jokertegn";
  }
  return {};
}

}  // namespace tavo::heidenhain

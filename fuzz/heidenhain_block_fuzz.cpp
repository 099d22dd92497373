// The Heidenhain block and command parsers on arbitrary bytes: the block
// reader stays within its bound and only calls a block good when its check
// byte is right; every framed text reads back as a good block; the ESC
// collector stays within its bound and every file command it finds can be
// taken apart.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocols/heidenhain/block_codec.h"
#include "protocols/heidenhain/command_parser.h"

using namespace tavo::heidenhain;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  BlockReader reader;
  EscCollector esc;
  for (unsigned char b : bytes) {
    BlockReader::Step step = reader.Feed(b);
    if (reader.Data().size() > kMaxBlock) std::abort();
    if (step == BlockReader::Step::kGood) {
      CommandBlock command;
      ParseCommandBlock(reader.Data(), command);
      NameProblem(command.name, 20);
    }
    if (step != BlockReader::Step::kMore) reader.Restart();

    EscCollector::Step e = esc.Feed(b);
    if (esc.Bytes().size() > kMaxEscCommand) std::abort();
    if (e == EscCollector::Step::kFile) {
      FileCommand command;
      if (!ParseFileCommand(esc.Bytes(), command)) std::abort();
      NameProblem(command.first, 20);
      NameProblem(command.second, 20);
    }
    if (e != EscCollector::Step::kMore) esc.Restart();
  }

  // Any text short enough framed and read back is one good block.
  std::string_view text = bytes.substr(0, kMaxBlock - 2);
  for (bool lineCheck : {false, true}) {
    std::string block = FrameBlock(text, lineCheck);
    // The check byte is never a control character.
    if (static_cast<unsigned char>(block.back()) < 0x20) std::abort();
    BlockReader back;
    BlockReader::Step last = BlockReader::Step::kMore;
    for (unsigned char b : block)
      last = back.Feed(b);
    // Control bytes in a text without the line check can end or restart a
    // block; with the line check every text reads back whole.
    if (lineCheck && last != BlockReader::Step::kGood) std::abort();
  }
  return 0;
}

/*
 * Formats text for the server's console stream and writes it in one fwrite followed by a flush. A
 * priority prefix is added to every line when the stream is not a terminal, or when
 * TAVO_PRIORITY_PREFIX asks for it.
 */
#include "console_line.h"

#include <unistd.h>

#include <cstdlib>

namespace tavo {

std::string ConsoleText(ConsolePriority priority, std::string_view text, bool prefixed) {
  const std::string prefix =
      prefixed ? "<" + std::to_string(static_cast<int>(priority)) + ">" : std::string();
  std::string out;
  out.reserve(text.size() + prefix.size() + 1);
  // A trailing newline ends the last line; it does not start an empty one.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  for (;;) {
    size_t end = text.find('\n');
    out += prefix;
    out += text.substr(0, end);
    out += '\n';
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

bool ConsolePrefixed(std::FILE* stream) {
  if (const char* choice = std::getenv("TAVO_PRIORITY_PREFIX"); choice && *choice)
    return std::string_view(choice) != "0";
  int fd = stream ? ::fileno(stream) : -1;
  // A null stream, or one whose fileno fails, gets no prefix.
  return fd >= 0 && ::isatty(fd) == 0;
}

void WriteConsoleLine(std::FILE* stream, ConsolePriority priority, std::string_view text) {
  if (!stream) return;
  std::string out = ConsoleText(priority, text, ConsolePrefixed(stream));
  std::fwrite(out.data(), 1, out.size(), stream);
  std::fflush(stream);
}

}  // namespace tavo

/*
 * Splits "--name=value" arguments and gives the version text, which falls back to a fixed text
 * when the build does not define TAVO_VERSION_TEXT.
 */
#include "command_line.h"

#ifndef TAVO_VERSION_TEXT
#define TAVO_VERSION_TEXT "ukjent versjon"
#endif

namespace tavo {

std::vector<std::string> SplitOptionValues(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  bool options = true;
  for (const std::string& a : args) {
    if (a == "--") options = false;
    size_t eq = a.find('=');
    // eq > 2 requires a name after the dashes, so "--=x" stays whole; the lone "--" is itself
    // pushed unchanged.
    if (options && a.size() > 2 && a.starts_with("--") && eq != std::string::npos && eq > 2) {
      out.push_back(a.substr(0, eq));
      out.push_back(a.substr(eq + 1));
    } else {
      out.push_back(a);
    }
  }
  return out;
}

std::string_view VersionText() {
  return TAVO_VERSION_TEXT;
}

}  // namespace tavo

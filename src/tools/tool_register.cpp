#include "tools/tool_register.h"

#include "core/path_text.h"

namespace tavo {

std::string WithExtension(const std::string& file, const std::string& ext) {
  std::size_t dot = ExtPos(file);
  return (dot == 0 ? file : file.substr(0, dot - 1)) + ext;
}

}  // namespace tavo

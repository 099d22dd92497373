#pragma once
// The status page's files, compiled into the program from page/ (no build
// step, nothing fetched from elsewhere): the page, its script and its style.

#include <string_view>

namespace tavo {

struct WebResource {
  std::string_view path;  // "/", "/app.js", ...
  std::string_view contentType;
  std::string_view body;
};

// The resource served at path; null for any other path.
const WebResource* FindWebResource(std::string_view path);

}  // namespace tavo

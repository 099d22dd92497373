# Writes the status page's files into one C++ source as string literals:
#   cmake -DOUTPUT=<file.cpp> -DPAGE_DIR=<dir> -P embed_page.cmake
# Each entry: the path it is served at, its content type, its file in PAGE_DIR.
# All are UTF-8 text.
set(entries
  "/|text/html|index.html"
  "/index.html|text/html|index.html"
  "/app.js|text/javascript|app.js"
  "/app.css|text/css|app.css")
set(text "// Written by embed_page.cmake from the files in page/; edit those.\n")
string(APPEND text "#include \"servers/web/web_page.h\"\n\nnamespace tavo {\nnamespace {\n")
string(APPEND text "constexpr WebResource kResources[] = {\n")
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 type)
  list(GET parts 2 file)
  file(READ "${PAGE_DIR}/${file}" body)
  string(FIND "${body}" ")tavo_page\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the literal's closing delimiter")
  endif()
  string(APPEND text "    {\"${path}\", \"${type}; charset=utf-8\", R\"tavo_page(${body})tavo_page\"},\n")
endforeach()
string(APPEND text "};\n}  // namespace\n\n")
string(APPEND text "const WebResource* FindWebResource(std::string_view path) {\n")
string(APPEND text "  for (const WebResource& r : kResources)\n")
string(APPEND text "    if (r.path == path) return &r;\n  return nullptr;\n}\n\n}  // namespace tavo\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")

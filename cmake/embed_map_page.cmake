# Builds the map page's C++ source from tools/map_page/: index.html with page.js put inline
# where it names it, so the page stays one file that loads only what lies beside it. Run as
# cmake -DHTML=... -DSCRIPT=... -DOUT=... -P embed_map_page.cmake.
file(READ "${HTML}" html)
file(READ "${SCRIPT}" script)
set(slot "<script src=\"page.js\"></script>\n")
string(FIND "${html}" "${slot}" at)
if(at LESS 0)
  message(FATAL_ERROR "${HTML} does not load page.js")
endif()
string(REPLACE "${slot}" "<script>\n${script}</script>\n" page "${html}")
string(HEX "${page}" hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUT}.new" "// Made by cmake/embed_map_page.cmake from tools/map_page/; edit those files instead.\n"
  "#include \"tools/isoterra_tool_map_page.h\"\n\nconst char MapPageHtml[] = {\n  ${bytes}0};\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")

# Writes a C++ source that holds the page's files as byte arrays:
#   cmake -DDIR=<page folder> -DOUT=<file.cpp> -P embed.cmake
# The names are those that page_files.h declares.
set(names Markup Style Script Logo)
set(sources page.html page.css page.js logo.png)
set(body "// Made at build time from the page folder by embed.cmake; do not edit.\n")
string(APPEND body "#include \"frontend/appui/page_files.h\"\n\nnamespace tovc::appui::files {\nnamespace {\n")
foreach(name source IN ZIP_LISTS names sources)
  file(READ ${DIR}/${source} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char ${name}Bytes[] = {\n${bytes}};\n")
endforeach()
string(APPEND body "}  // namespace\n\n")
foreach(name IN LISTS names)
  if(name STREQUAL "Logo")
    string(APPEND body "const std::span<const std::uint8_t> ${name}{${name}Bytes, sizeof ${name}Bytes};\n")
  else()
    string(APPEND body "const std::string_view ${name}{reinterpret_cast<const char*>(${name}Bytes), sizeof ${name}Bytes};\n")
  endif()
endforeach()
string(APPEND body "\n}  // namespace tovc::appui::files\n")
# Rewriting an unchanged file would rebuild the library for nothing.
file(CONFIGURE OUTPUT ${OUT} CONTENT "${body}" @ONLY)

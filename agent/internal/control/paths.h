// Names and paths of file transfer: where received files go, which paths
// the console may use, and how its file names are made safe. Platform parts
// live in paths_<os>.cpp and fsutil_<os>.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tovc::control {

// Paths travel as UTF-8 text; these convert without the platform's narrow
// code page getting in the way.
inline std::filesystem::path u8path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string u8string(const std::filesystem::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

// One item of a folder listing.
struct Entry {
  std::string Name;
  std::string Path;
  bool Dir = false;  // a folder, a drive or a start place
  std::int64_t Size = 0;
  std::int64_t MTime = 0;  // seconds since 1970 UTC; 0 for start places and drives
  bool operator==(const Entry&) const = default;
};
void to_json(base::Json& j, const Entry& e);

// The files folder: "Mirra Connect" in the user's download folder.
std::string DefaultDir();
// Where a listing starts: the usual folders of the home folder, then the roots.
std::vector<Entry> StartPlaces();
// A path from the console made usable: its cleaned absolute form, or an error
// whose text is shown to the technician.
base::Result<std::string> CheckPath(std::string_view p);
// A file name from the console made safe to create in the files folder: no
// folder parts, no separators or reserved characters, no device name.
std::string SafeName(std::string_view name);
// A name that Windows takes for a device (CON, NUL, COM1, …), with or
// without an extension.
bool reservedName(std::string_view name);
// dir/name when free, else "name (n).ext" for the first free n.
std::string uniquePath(const std::string& dir, const std::string& name);

// True only when looking `p` up (without following a final link) reports
// that nothing of that name exists.
bool nameFree(const std::filesystem::path& p);
// At most `max` readable items of a folder, the first that the file system
// gives (a large folder is not read to its end), in name order.
base::Result<std::vector<Entry>> readFolder(const std::string& dir, std::size_t max);
// The folder above `p`; empty at a root.
std::string parentPath(const std::string& p);
// `s` without white space at either end.
std::string trimSpace(std::string_view s);

}  // namespace tovc::control

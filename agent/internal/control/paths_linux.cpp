// Where files go and which paths the console may use, on Linux.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "control/paths.h"

namespace tovc::control {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPathBytes = 4096;

std::string home() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

// XDG_DOWNLOAD_DIR from the user's user-dirs.dirs, "$HOME/..." expanded.
std::string xdgDownloadDir(const std::string& homeDir) {
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  fs::path file = (cfg && *cfg ? fs::path(cfg) : fs::path(homeDir) / ".config") / "user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=\"";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
    std::string v = line.substr(key.size(), line.size() - key.size() - 1);
    if (v.rfind("$HOME", 0) == 0) v = homeDir + v.substr(5);
    if (!v.empty() && v[0] == '/') return v;
  }
  return {};
}

}  // namespace

std::string DefaultDir() {
  std::string h = home();
  if (h.empty()) {
    std::error_code ec;
    return (fs::temp_directory_path(ec) / "Mirra Connect").string();
  }
  std::string downloads = xdgDownloadDir(h);
  if (downloads.empty()) downloads = (fs::path(h) / "Downloads").string();
  return (fs::path(downloads) / "Mirra Connect").string();
}

std::vector<Entry> StartPlaces() {
  std::vector<Entry> out;
  if (std::string h = home(); !h.empty()) {
    for (const char* name : {"Desktop", "Documents", "Downloads", "Pictures"}) {
      std::error_code ec;
      fs::path p = fs::path(h) / name;
      if (fs::is_directory(p, ec)) out.push_back(Entry{name, p.string(), true, 0, 0});
    }
  }
  out.push_back(Entry{"/", "/", true, 0, 0});
  return out;
}

base::Result<std::string> CheckPath(std::string_view p) {
  std::string s = trimSpace(p);
  if (s.empty() || s.size() > kMaxPathBytes || s.find('\0') != std::string::npos) {
    return base::Fail("That path isn't valid.");
  }
  if (s.starts_with("//") || s.starts_with("\\\\"))
    return base::Fail("Network and device paths can't be used.");
  if (s[0] != '/') return base::Fail("Use a full path, like /home/…");
  std::string clean = fs::path(s).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

std::string parentPath(const std::string& p) {
  std::string parent = fs::path(p).parent_path().string();
  return parent == p ? std::string() : parent;
}

}  // namespace tovc::control

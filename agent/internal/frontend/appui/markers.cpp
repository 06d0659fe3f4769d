#include "frontend/appui/markers.h"

#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tovc::appui {

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p, bool& ok) {
  std::ifstream in(p, std::ios::binary);
  ok = bool(in);
  std::ostringstream s;
  if (ok) s << in.rdbuf();
  return s.str();
}

// Whatever had the name goes (a link itself, never what it names) and the
// marker is made new: an elevated agent writes here too, and a link planted
// by any program of the user must not turn that into a write elsewhere.
bool writePrivate(const fs::path& p, const std::string& text) {
  std::error_code ec;
  fs::remove(p, ec);
  return createPrivate(p, text);
}

bool makePrivateDir(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return false;
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
  return true;
}

// Age of a file by its modification time; max when it can't be read.
fs::file_time_type::duration age(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return fs::file_time_type::duration::max();
  return fs::file_time_type::clock::now() - t;
}

void checkStarting(const webProfile& p) {
  bool ok;
  std::string pid = readAll(p.startingMarker(), ok);
  if (!ok) return;
  // A live writer may still be creating its web view; give it a minute.
  if (starting(pid) && age(p.startingMarker()) <= liveWriterGrace) return;
  std::error_code ec;
  fs::remove(p.startingMarker(), ec);
  makePrivateDir(p.folder);
  writePrivate(p.failedMarker(), "");
}

}  // namespace

long long markerPid(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (s.empty() || s.size() > 10) return 0;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v <= INT_MAX ? v : 0;
}

webProfile profileFor(const fs::path& localData, bool elevated) {
  return {localData / "Mirra Connect", elevated ? "WebView-admin" : "WebView"};
}

base::Status guardStart(const webProfile& p, const std::string& engine) {
  checkStarting(p);
  std::error_code ec;
  if (fs::exists(p.failedMarker(), ec)) {
    if (age(p.failedMarker()) < failedFor) return base::Fail(engine + " failed to start recently");
    fs::remove(p.failedMarker(), ec);
  }
  if (!makePrivateDir(p.folder) || !makePrivateDir(p.dataDir()))
    return base::Fail("couldn't create the folder " + p.folder.string());
  if (!writePrivate(p.startingMarker(), ownPid()))
    return base::Fail("couldn't write " + p.startingMarker().string());
  return {};
}

void creationFinished(const webProfile& p) {
  std::error_code ec;
  fs::remove(p.startingMarker(), ec);
}

}  // namespace tovc::appui

// Diagnostic tools on Linux, read from /proc, /sys and the OS release file.
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "control/process.h"

namespace tovc::control {

namespace fs = std::filesystem;
using base::Json;

namespace {

const char* const kNoInfo = "The system couldn't provide that information";
const char* const kCantKill = "The system wouldn't end that program (it may need admin mode)";
constexpr std::uint32_t kNoAuditSession = 4294967295u;

double oneDecimal(double v) { return std::round(v * 10) / 10; }

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string trim(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

// "Key:   value" lines (/proc/meminfo, /proc/<pid>/status, /proc/cpuinfo's first block).
std::map<std::string, std::string> keyValues(const std::string& text, char sep) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() && !out.empty()) break;  // end of the first block
    auto at = line.find(sep);
    if (at == std::string::npos) continue;
    out.emplace(trim(line.substr(0, at)), trim(line.substr(at + 1)));
  }
  return out;
}

std::int64_t number(const std::string& s) {
  std::int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// Values of /etc/os-release without their quotes.
std::map<std::string, std::string> osRelease() {
  std::string text = readFile("/etc/os-release");
  if (text.empty()) text = readFile("/usr/lib/os-release");
  auto kv = keyValues(text, '=');
  for (auto& [k, v] : kv) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
  }
  return kv;
}

std::string formatLocal(std::time_t t, const char* fmt) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

Json disks() {
  Json out = Json::array();
  std::ifstream mounts("/proc/mounts");
  std::string dev, dir, type, rest;
  std::set<std::string> seen;
  while (mounts >> dev >> dir >> type && std::getline(mounts, rest)) {
    if (!dev.starts_with("/dev/") || dev.starts_with("/dev/loop") || !seen.insert(dev).second) continue;
    struct statvfs st;
    if (::statvfs(dir.c_str(), &st) != 0) continue;
    const double gb = 1024.0 * 1024 * 1024;
    out.push_back({{"drive", dir},
                   {"sizeGB", oneDecimal(double(st.f_blocks) * st.f_frsize / gb)},
                   {"freeGB", oneDecimal(double(st.f_bavail) * st.f_frsize / gb)}});
  }
  return out;
}

std::optional<Process> readProcess(const fs::path& dir, std::int64_t pid, long ticks) {
  auto status = keyValues(readFile(dir / "status"), ':');
  if (status.empty()) return std::nullopt;
  Process p;
  p.PID = pid;
  p.Name = status["Name"];
  p.MemMB = oneDecimal(double(number(status["VmRSS"])) / 1024);
  // utime and stime are fields 14 and 15; the name in brackets may hold spaces.
  std::string stat = readFile(dir / "stat");
  if (auto close = stat.rfind(')'); close != std::string::npos) {
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    std::int64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i == 14) utime = number(field);
      if (i == 15) stime = number(field);
    }
    if (ticks > 0) p.CPU = oneDecimal(double(utime + stime) / double(ticks));
  }
  // A process started from a login session carries its audit session id.
  std::string session = trim(readFile(dir / "sessionid"));
  p.User = !session.empty() && std::uint32_t(number(session)) != kNoAuditSession && number(session) != 0;
  return p;
}

class LinuxTools : public Tools {
 public:
  base::Status Kill(const base::Ctx&, std::int64_t pid) override {
    if (pid <= 1 || pid > std::numeric_limits<pid_t>::max()) return base::Fail("that process can't be ended");
    // A thread id of the agent itself would end the agent.
    auto status = keyValues(readFile(fs::path("/proc") / std::to_string(pid) / "status"), ':');
    if (status.empty()) return base::Fail(kCantKill);
    if (number(status["Tgid"]) == ::getpid()) return base::Fail("that process can't be ended");
    if (::kill(static_cast<pid_t>(number(status["Tgid"])), SIGKILL) != 0) return base::Fail(kCantKill);
    return {};
  }

  base::Result<std::vector<Process>> Processes(const base::Ctx& ctx) override {
    std::error_code ec;
    fs::directory_iterator it("/proc", ec);
    if (ec) return base::Fail(kNoInfo);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    std::vector<Process> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec || ctx->Done()) return base::Fail(kNoInfo);
      std::string name = it->path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
      if (auto p = readProcess(it->path(), number(name), ticks)) out.push_back(std::move(*p));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Process& a, const Process& b) { return a.MemMB > b.MemMB; });
    return out;
  }

  base::Result<Json> SysInfo(const base::Ctx&) override {
    utsname un{};
    if (::uname(&un) != 0) return base::Fail(kNoInfo);
    auto os = osRelease();
    auto mem = keyValues(readFile("/proc/meminfo"), ':');
    auto cpu = keyValues(readFile("/proc/cpuinfo"), ':');
    const double gb = 1024.0 * 1024;  // meminfo counts kB
    Json j{{"computer", un.nodename},
           {"os", os.contains("PRETTY_NAME") ? os["PRETTY_NAME"] : os["NAME"]},
           {"version", os["VERSION_ID"]},
           {"build", un.release},
           {"cpu", trim(cpu["model name"])},
           {"cores", cpu.contains("cpu cores") ? number(cpu["cpu cores"]) : ::sysconf(_SC_NPROCESSORS_ONLN)},
           {"ramGB", oneDecimal(double(number(mem["MemTotal"])) / gb)},
           {"freeRamGB", oneDecimal(double(number(mem["MemAvailable"])) / gb)},
           {"disks", disks()},
           {"antivirus", Json::array()}};
    if (const char* user = std::getenv("USER")) j["user"] = user;
    std::istringstream uptime(readFile("/proc/uptime"));
    if (double up = 0; uptime >> up) {
      j["bootedAt"] = formatLocal(std::time(nullptr) - static_cast<std::time_t>(up), "%Y-%m-%d %H:%M");
    }
    for (auto [key, file] :
         {std::pair{"make", "sys_vendor"}, {"model", "product_name"}, {"serial", "product_serial"}}) {
      if (std::string v = trim(readFile(fs::path("/sys/class/dmi/id") / file)); !v.empty()) j[key] = v;
    }
    return j;
  }
};

}  // namespace

std::shared_ptr<Tools> NativeTools() { return std::make_shared<LinuxTools>(); }

}  // namespace tovc::control

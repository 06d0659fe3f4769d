// The file-transfer tests' fixture: a handler with file transfer into a
// files folder of the test's own, and what the tests expect of the
// platform's paths (files_os_<os>_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/tempdir_test.h"
#include "control/control.h"
#include "control/files.h"
#include "control/paths.h"
#include "control/testing.h"
#include "crypto/crypto.h"

namespace tovc::control {

// Where the portable tests meet the platform's path rules.
struct PathRules {
  std::string root;         // a root folder, as a listing names it
  std::string useFullPath;  // the answer to a relative path
  std::string device;       // a device path that passes for no file to copy
  std::string deviceError;  // and the answer to it
};
extern const PathRules kPathRules;

namespace fs = std::filesystem;
using base::Json;
using testing::Bytes;
using testing::Eventually;
using testing::FakePerms;
using testing::FakeUI;
using testing::Recorder;

inline std::string sha256(const std::string& data) { return crypto::Hex(crypto::Sha256Of(data)); }

// The names in a folder, temporary files included.
inline std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(u8string(e.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct FilesFixture : ::testing::Test {
  base::testing::TempDir tmp{"tovc-files-"};
  fs::path root = tmp.path();
  fs::path dir;  // the files folder
  Recorder rec;
  std::shared_ptr<Files> files;
  std::atomic<bool> isPaused{false};
  // While set, the file channel has no room and a sender waits (until the
  // flag clears or the wait is cancelled); `roomGone` makes the wait fail as
  // it does when the connection goes.
  std::atomic<bool> channelFull{false}, roomGone{false};
  std::atomic<int> roomRefusals{0};
  Deps deps;
  std::unique_ptr<Handler> h;
  // Called on the sending thread after each message has gone out; set it
  // before the handler is made.
  std::function<void(std::string_view label, std::string_view data, bool text)> afterSend;

  FilesFixture() {
    dir = root / "Downloads" / "Mirra Connect";
    files = NewFiles(u8string(dir));
    deps.Perms = std::make_shared<FakePerms>(std::set<std::string>{"files"});
    deps.UI = std::make_shared<FakeUI>(rec);
    deps.Files = files;
    deps.TechName = "Sam";
    deps.Paused = [this] { return isPaused.load(); };
    deps.WaitRoom = [this](const base::Ctx& ctx, std::string_view) -> base::Status {
      while (channelFull.load() && !roomGone.load()) {
        if (!base::SleepFor(ctx, std::chrono::milliseconds(1))) return base::Fail(*ctx->Err());
      }
      if (!roomGone.load()) return {};
      ++roomRefusals;
      return base::Fail("channel closed");
    };
    rec.Attach(deps);
    deps.Send = [this, send = deps.Send](std::string_view label, std::span<const std::uint8_t> data,
                                         bool text) {
      auto st = send(label, data, text);
      if (afterSend) afterSend(label, {reinterpret_cast<const char*>(data.data()), data.size()}, text);
      return st;
    };
  }
  ~FilesFixture() override {
    if (h) h->Close();
  }
  Handler& H() {
    if (!h) h = New(deps);
    return *h;
  }
  void Text(const Json& j) { H().Handle("file", Bytes(j.dump()), true); }
  void Data(const std::string& s) { H().Handle("file", Bytes(s), false); }
  void Receive(const std::string& id, const std::string& name, const std::string& content) {
    Text({{"t", "put"}, {"id", id}, {"name", name}, {"size", content.size()}});
    for (std::size_t i = 0; i < content.size(); i += 1000) Data(content.substr(i, 1000));
    Text({{"t", "end"}, {"id", id}, {"sha256", sha256(content)}});
    Answer(id);
  }
  // Waits for the answer about an arriving file: "saved" or "error".
  Json Answer(const std::string& id) {
    Json found;
    Eventually([&] {
      for (const auto& j : Replies()) {
        if (j.value("id", "") == id && (j["t"] == "saved" || j["t"] == "error")) {
          found = j;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Waits until the files folder holds `n` items.
  bool Holds(std::size_t n) {
    return Eventually([&] { return names(dir).size() == n; });
  }
  std::vector<Json> Replies() { return rec.JSON("file"); }
  // Waits for the audit event `name`; its details, or null.
  Json AuditOf(const std::string& name) {
    Json found;
    Eventually([&] {
      std::lock_guard lock(rec.mu);
      for (const auto& [event, detail] : rec.audits) {
        if (event == name) found = detail;
      }
      return !found.is_null();
    });
    return found;
  }
  fs::path MakeFile(const std::string& name, const std::string& content) {
    fs::path p = root / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
};

}  // namespace tovc::control

// A fresh folder of the test's own under the system's temporary folder
// (/tmp, or the user's temporary folder on Windows), removed with everything
// in it when the test ends.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tovc::base::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tovc-") {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Short names: some tests need room for long paths below.
      char name[9];
      std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(rd()));
      auto candidate = base / (prefix + name);
      std::error_code ec;
      // Only a folder this call made is ours: an existing one is left alone.
      if (std::filesystem::create_directory(candidate, ec)) {
        std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("no temporary folder could be made under " + base.string());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tovc::base::testing

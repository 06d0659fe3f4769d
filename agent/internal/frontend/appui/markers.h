// The web view's files and its crash guard. A process that dies while the
// web view is being created leaves its ".starting" marker behind; the next
// start turns it into a ".failed" marker, which keeps the web view off (and
// the native window in use) for a week.
//
// Layout, in the agent's folder under the user's local data folder:
//   <profile>/           the web view's user-data folder (0700)
//   <profile>.starting   present while a web view is being created; the
//                        creating process's id in decimal (0600)
//   <profile>.failed     empty; its modification time is when a start failed
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tovc::appui {

struct webProfile {
  std::filesystem::path folder;  // "…/Mirra Connect"
  std::string name;              // "WebView", or "WebView-admin" for an elevated agent

  std::filesystem::path dataDir() const { return folder / name; }
  std::filesystem::path startingMarker() const { return folder / (name + ".starting"); }
  std::filesystem::path failedMarker() const { return folder / (name + ".failed"); }
};

webProfile profileFor(const std::filesystem::path& localData, bool elevated);

inline constexpr auto failedFor = std::chrono::hours(7 * 24);
inline constexpr auto liveWriterGrace = std::chrono::seconds(60);

// Before creating a web view: turns a stale ".starting" marker into a
// ".failed" one, refuses while a ".failed" marker is younger than a week
// (deleting an older one), then creates the folders and writes this
// process's ".starting" marker. `engine` names the web view in the error
// ("<engine> failed to start recently").
base::Status guardStart(const webProfile& p, const std::string& engine);

// After the creation attempt, whether it worked or not.
void creationFinished(const webProfile& p);

// Whether the process that wrote a ".starting" marker still exists: the
// trimmed text must be a decimal id above 0 that is not our own, of a
// process we can open.
bool starting(const std::string& pidText);

// The trimmed text as a decimal process id above 0, or 0.
long long markerPid(std::string_view text);

// This process's id, as the marker holds it.
std::string ownPid();

// Creates the file with `text`, readable and writable by its owner only;
// fails when anything, a link included, already has the name.
bool createPrivate(const std::filesystem::path& p, const std::string& text);

}  // namespace tovc::appui

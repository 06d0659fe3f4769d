// Which installed WebView2 runtime the window may use. The runtime's
// registration names the folder whose EmbeddedBrowserWebView.dll the agent
// loads and runs, so an elevated agent trusts only what only administrators
// can have written: any program of the user can write the user's registry
// and folders.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tovc::appui {

// A registry root and view where the runtime's updater registers it.
struct runtimePlace {
  HKEY root;
  REGSAM view;
};

// Where to look, in order: the user's own registration first, then the
// machine's; an elevated agent reads only the machine's.
std::vector<runtimePlace> runtimePlaces(bool elevated);

// Whether the runtime in `folder` may be loaded: any folder when not
// elevated; when elevated only an absolute folder strictly inside one of
// `programFolders` (Program Files and its 32-bit twin), named without "." or
// ".." steps and not on a device or network path.
bool runtimeFolderAllowed(const std::wstring& folder, bool elevated,
                          const std::vector<std::wstring>& programFolders);

// The machine's Program Files folders, as the shell knows them.
std::vector<std::wstring> programFolders();

// WebView2's kinds of process failure (COREWEBVIEW2_PROCESS_FAILED_KIND).
enum processFailedKind {
  browserProcessExited = 0,
  renderProcessExited = 1,
  renderProcessUnresponsive = 2,
  frameRenderProcessExited = 3,
  utilityProcessExited = 4,
  sandboxHelperProcessExited = 5,
  gpuProcessExited = 6,
};

// Whether a process failure leaves the page dead: the browser or the page's
// renderer ended or stopped answering. The others restart by themselves or
// don't carry the page.
bool pageLost(int kind);

}  // namespace tovc::appui

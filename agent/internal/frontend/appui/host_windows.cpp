// The web-view window on Windows: the page in Microsoft Edge WebView2. The
// installed Evergreen runtime is found through its update registration and
// its EmbeddedBrowserWebView.dll is loaded by full path (an elevated agent
// takes only a runtime that administrators installed). One thread owns the
// window, the web view and the message loop; other threads post jobs to it.
#include <windows.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "frontend/appui/host.h"
#include "frontend/appui/markers.h"
#include "frontend/appui/pageguard.h"
#include "frontend/appui/placement.h"
#include "frontend/appui/runtime_windows.h"
#include "frontend/appui/webview2_windows.h"
#include "frontend/ui/ui.h"
#include "frontend/ui/win32_windows.h"

namespace tovc::appui {

namespace {

// Wakes the window thread to run queued jobs. post sends one per job, but drain takes the whole
// queue, so a wake that arrives after an earlier drain finds nothing and costs nothing.
constexpr UINT wakeMessage = WM_APP + 1;
constexpr int width = 460, height = 820, minWidth = 400, minHeight = 640;
// Registered once per process. A later run in the same process, such as a test looping over
// runWith, finds the class already there, and makeWindow accepts that.
constexpr const wchar_t* windowClass = L"TOVConnectWeb";
// The runtime's registration with its updater.
constexpr const wchar_t* clientsKey =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The same registration's state key, whose EBWebView value gives the folder that holds the
// runtime's EBWebView folder.
constexpr const wchar_t* clientStateKey =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Gives the page window.tovSend(text).
constexpr const wchar_t* sendShim =
    L"window.tovSend=function(s){window.chrome.webview.postMessage(String(s));};";

using createEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(
    bool checkRunningInstance, int runtimeType, LPCWSTR userDataFolder, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Reads a REG_SZ value through the given registry view. It returns empty when the value is
// missing, of another type, or longer than the buffer, because RegGetValueW then fails; size is in
// bytes, as that call expects.
std::wstring readString(HKEY root, const wchar_t* key, const wchar_t* value, REGSAM view) {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  if (RegGetValueW(root, key, value, RRF_RT_REG_SZ | view, nullptr, buf, &size) != ERROR_SUCCESS) return L"";
  return buf;
}

// The installed runtime: its version and the folder that holds its EBWebView
// folder, from the first registration of runtimePlaces.
struct runtime {
  std::wstring version;
  std::wstring folder;
};

runtime installedRuntime(bool elevated) {
  for (runtimePlace p : runtimePlaces(elevated)) {
    std::wstring version = readString(p.root, clientsKey, L"pv", p.view);
    if (version.empty() || version == L"0.0.0.0") continue;
    return {version, readString(p.root, clientStateKey, L"EBWebView", p.view)};
  }
  return {};
}

// A COM completion or event handler that calls fn.
template <class I, class... A>
class handler final : public I {
 public:
  // The count starts at 1 for the creator. Each caller hands the handler to the runtime and then
  // Releases it, so from then on only the runtime's own references keep it alive. If the runtime
  // never took one, that Release deletes it at once.
  handler(const GUID& iid, std::function<HRESULT(A...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG r = InterlockedDecrement(&refs_);
    if (r == 0) delete this;
    return r;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return fn_(a...); }

 private:
  GUID iid_;
  std::function<HRESULT(A...)> fn_;
  LONG refs_ = 1;
};

// Nulls the pointer after releasing it, so calling release twice on the same field is harmless.
template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

class winHost final : public Host, public std::enable_shared_from_this<winHost> {
 public:
  // The same as closeAndWait, for a host dropped without it. Quit's job is dropped once the loop
  // has ended, and the join then only waits for the thread's last steps.
  ~winHost() override {
    Quit();
    if (thread_.joinable()) thread_.join();
  }

  // Blocks until the window thread has either built the window and web view or failed. `started`
  // lives in this frame and is captured by reference; this is fine because run sets it exactly
  // once, as its last use of it, and this call waits for that.
  base::Result<std::shared_ptr<App>> open(const std::string& title, const webProfile& profile,
                                          const std::wstring& dll, const std::string& page,
                                          const PageLost& lost) {
    lost_ = lost;
    std::promise<base::Result<std::shared_ptr<App>>> started;
    auto result = started.get_future();
    // A weak self, so the thread holds no owning reference to the host. run locks it only to hand
    // the App its Host, and the caller's shared_ptr is alive because open is still waiting.
    thread_ = std::jthread([this, self = weak_from_this(), title, profile, dll, page, &started] {
      run(self, title, profile, dll, page, started);
    });
    return result.get();
  }

  // Closes the window and waits for its thread, which ends with the App's
  // Closed: the caller keeps the App alive until this returns.
  void closeAndWait() {
    Quit();
    if (thread_.joinable()) thread_.join();
  }

  void Alert(const std::string& title, const std::string& text) override { ui::Alert(hwnd_, title, text); }

  // Scripts stop once Quit or WM_DESTROY has set quit_, so none are queued for a page that is
  // going away.
  void Eval(const std::string& script) override {
    {
      std::lock_guard lock(mu_);
      if (quit_) return;
    }
    // The job checks view_ because jobs can still run after a failed creation has left it null.
    post([this, s = ui::wide(script)] {
      if (view_) view_->ExecuteScript(s.c_str(), nullptr);
    });
  }

  std::string PickFile() override { return ui::PickFile(hwnd_); }

  void Quit() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    post([this] { DestroyWindow(hwnd_); });
  }

  void SetTopmost(bool on) override {
    post([this, on] { ui::Topmost(hwnd_, on); });
  }

 private:
  // Dropped once the loop has ended or before the window exists. hwnd_ is read under mu_ here,
  // which is why makeWindow stores it under the same lock.
  void post(std::function<void()> job) {
    std::lock_guard lock(mu_);
    if (ended_ || !hwnd_) return;
    jobs_.push_back(std::move(job));
    PostMessageW(hwnd_, wakeMessage, 0, 0);
  }

  // The jobs are swapped out under the lock and run outside it, so a job that calls post or Quit
  // does not deadlock on mu_. Jobs keep their posting order.
  void drain() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mu_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
  }

  void run(std::weak_ptr<winHost> self, const std::string& title, const webProfile& profile,
           const std::wstring& dll, const std::string& page,
           std::promise<base::Result<std::shared_ptr<App>>>& started) {
    // The web view needs a single-threaded apartment on the thread that owns it. CoUninitialize
    // runs only when this call succeeded, which includes S_FALSE.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The window must exist first: the controller is created inside hwnd_, and the runtime's
    // completions reach this thread through its message loop.
    bool created = makeWindow(title) && createView(profile, dll);
    creationFinished(profile);
    if (!created) {
      finish();
      if (SUCCEEDED(com)) CoUninitialize();
      started.set_value(base::Fail("WebView2 isn't available"));
      return;
    }
    // Succeeds because open, still waiting on `started`, has not returned, so the caller's
    // shared_ptr holds the host.
    auto app = App::New(self.lock());
    app_ = app.get();
    guard_.expectPage();
    view_->NavigateToString(ui::wide(page).c_str());
    ShowWindow(hwnd_, SW_SHOW);
    // The last use of `started`: after this, open returns and the promise goes.
    started.set_value(std::move(app));
    // Runs until WM_DESTROY posts the quit message, whether from Quit, the close button, a lost
    // page or the body's return.
    loop();
    finish();
    if (SUCCEEDED(com)) CoUninitialize();
    // The App hears of the close only after the web view is released and COM is done on this
    // thread. closeAndWait's join waits for this call.
    app_->Closed();
  }

  bool makeWindow(const std::string& title) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    HICON icon = LoadIconW(inst, MAKEINTRESOURCEW(1));
    if (!icon) icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &winHost::proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hIcon = icon;
    wc.hIconSm = icon;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = windowClass;
    // The window's creation parameter is this host, and proc picks it up on WM_NCCREATE.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    RECT wa = ui::workArea();
    box b = placeInside({wa.left, wa.top, wa.right - wa.left, wa.bottom - wa.top}, width, height, minHeight);
    HWND h = CreateWindowExW(WS_EX_APPWINDOW, windowClass, ui::wide(title).c_str(), WS_OVERLAPPEDWINDOW, b.x,
                             b.y, b.width, b.height, nullptr, nullptr, inst, this);
    // Taken after CreateWindowExW, not around it: creation dispatches messages to proc on this
    // thread, and those must not wait on mu_.
    std::lock_guard lock(mu_);
    hwnd_ = h;
    return h != nullptr;
  }

  // Runs the message loop until `done` holds or the loop ends; the
  // runtime's completion handlers arrive through it.
  bool pumpUntil(const bool& done) {
    MSG msg;
    while (!done) {
      // Returns false on WM_QUIT or an error, so creation gives up instead of waiting forever; the
      // completion handlers set `done` from inside DispatchMessageW.
      if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return false;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return true;
  }

  bool createView(const webProfile& profile, const std::wstring& dll) {
    // Loaded by full path; its dependencies are searched only in its own folder and System32.
    HMODULE lib =
        LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    auto create = lib ? reinterpret_cast<createEnvironmentFn>(reinterpret_cast<void*>(
                            GetProcAddress(lib, "CreateWebViewEnvironmentWithOptionsInternal")))
                      : nullptr;
    if (!create) return false;
    bool done = false;
    wv2::ICoreWebView2Environment* env = nullptr;
    auto* envDone = new handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                wv2::ICoreWebView2Environment*>(
        wv2::IID_EnvironmentCompletedHandler, [&](HRESULT hr, wv2::ICoreWebView2Environment* e) {
          // The runtime's reference to the environment lasts only for the callback, so it is
          // AddRef'd here and released once the controller exists.
          if (SUCCEEDED(hr) && e) (env = e)->AddRef();
          done = true;
          return S_OK;
        });
    HRESULT hr = create(true, 0, profile.dataDir().wstring().c_str(), nullptr, envDone);
    // The runtime holds its own reference now; this drops the creator's, as in every later
    // handler.
    envDone->Release();
    if (FAILED(hr) || !pumpUntil(done) || !env) return false;

    done = false;
    auto* ctlDone = new handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                wv2::ICoreWebView2Controller*>(
        wv2::IID_ControllerCompletedHandler, [&](HRESULT hr, wv2::ICoreWebView2Controller* c) {
          if (SUCCEEDED(hr) && c) (controller_ = c)->AddRef();
          done = true;
          return S_OK;
        });
    hr = env->CreateCoreWebView2Controller(hwnd_, ctlDone);
    ctlDone->Release();
    bool ok =
        SUCCEEDED(hr) && pumpUntil(done) && controller_ && SUCCEEDED(controller_->get_CoreWebView2(&view_));
    // The controller keeps what it needs of the environment, so this reference goes on both paths.
    release(env);
    if (!ok) return false;
    wv2::ICoreWebView2Settings* settings = nullptr;
    if (SUCCEEDED(view_->get_Settings(&settings)) && settings) {
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_AreDefaultContextMenusEnabled(FALSE);
      release(settings);
    }
    fitView();
    // Both must succeed before run calls NavigateToString, so the guard and tovSend are in place
    // before the page's first document is created.
    return holdToOurPage() && addSendShim();
  }

  // The runtime has the script in place for new documents only once it says
  // so; the page is loaded after that, or its first message could find no
  // tovSend.
  bool addSendShim() {
    bool done = false;
    HRESULT result = E_FAIL;
    auto* added =
        new handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
            wv2::IID_AddScriptCompletedHandler, [&](HRESULT hr, LPCWSTR) {
              result = hr;
              done = true;
              return S_OK;
            });
    // The shim runs in every new document from now on, but only once the completion reports
    // success; pumpUntil waits for that.
    HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(sendShim, added);
    added->Release();
    return SUCCEEDED(hr) && pumpUntil(done) && SUCCEEDED(result);
  }

  // Every navigation but the one that loads our page is cancelled, no window
  // opens beside it, only our page's messages reach the App, and a lost page
  // hands the front end over before the window closes.
  bool holdToOurPage() {
    using navigationHandler = handler<wv2::ICoreWebView2NavigationStartingEventHandler, wv2::ICoreWebView2*,
                                      wv2::ICoreWebView2NavigationStartingEventArgs*>;
    // One handler serves both top-level and frame navigations, so a frame of another page is
    // stopped too.
    auto* navigating = new navigationHandler(
        wv2::IID_NavigationStartingEventHandler,
        [this](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
          if (!guard_.allowNavigation(
                  takeString(args, &wv2::ICoreWebView2NavigationStartingEventArgs::get_Uri)))
            args->put_Cancel(TRUE);
          return S_OK;
        });
    auto* newWindow = new handler<wv2::ICoreWebView2NewWindowRequestedEventHandler, wv2::ICoreWebView2*,
                                  wv2::ICoreWebView2NewWindowRequestedEventArgs*>(
        wv2::IID_NewWindowRequestedEventHandler,
        [](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
          args->put_Handled(TRUE);  // handled with no new window: nothing opens
          return S_OK;
        });
    auto* received = new handler<wv2::ICoreWebView2WebMessageReceivedEventHandler, wv2::ICoreWebView2*,
                                 wv2::ICoreWebView2WebMessageReceivedEventArgs*>(
        wv2::IID_WebMessageReceivedEventHandler,
        [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
          // Messages from any source other than our page are dropped before their text is read.
          if (!guard_.fromOurPage(
                  takeString(args, &wv2::ICoreWebView2WebMessageReceivedEventArgs::get_Source)))
            return S_OK;
          std::string text =
              takeString(args, &wv2::ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString);
          // TryGetWebMessageAsString fails for a message that isn't a string, and takeString then
          // gives empty, so such messages never reach the App.
          if (!text.empty()) app_->Post(std::move(text));
          return S_OK;
        });
    auto* failed = new handler<wv2::ICoreWebView2ProcessFailedEventHandler, wv2::ICoreWebView2*,
                               wv2::ICoreWebView2ProcessFailedEventArgs*>(
        wv2::IID_ProcessFailedEventHandler,
        [this](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs* args) {
          // Failures that pageLost doesn't count, or whose kind can't be read, leave the window
          // open.
          int kind = -1;
          if (SUCCEEDED(args->get_ProcessFailedKind(&kind)) && pageLost(kind)) loseThePage();
          return S_OK;
        });
    // The handlers are never removed, so the token is reused for all five registrations.
    wv2::EventRegistrationToken token{};
    bool ok = SUCCEEDED(view_->add_NavigationStarting(navigating, &token)) &&
              SUCCEEDED(view_->add_FrameNavigationStarting(navigating, &token)) &&
              SUCCEEDED(view_->add_NewWindowRequested(newWindow, &token)) &&
              SUCCEEDED(view_->add_WebMessageReceived(received, &token)) &&
              SUCCEEDED(view_->add_ProcessFailed(failed, &token));
    // On success the view holds each handler. If a registration failed, this Release frees those
    // it never took.
    navigating->Release();
    newWindow->Release();
    received->Release();
    failed->Release();
    return ok;
  }

  // A string property of an event's arguments; empty when there is none.
  template <class Args>
  static std::string takeString(Args* args, HRESULT (STDMETHODCALLTYPE Args::*get)(LPWSTR*)) {
    LPWSTR text = nullptr;
    std::string result;
    if (SUCCEEDED((args->*get)(&text)) && text) result = ui::narrow(text);
    // The getter allocated the string for the caller, and it is freed here whether or not it was
    // converted; CoTaskMemFree accepts null.
    CoTaskMemFree(text);
    return result;
  }

  // The page can't answer or be answered any more: the front end moves away
  // (the session goes on there) and the window closes.
  void loseThePage() {
    // `lost` runs at most once, on the window thread, before the window starts closing.
    if (auto lost = std::exchange(lost_, nullptr)) lost();
    // The close then takes the usual path: WM_DESTROY ends the loop, finish releases the view, and
    // the App hears Closed.
    DestroyWindow(hwnd_);
  }

  // Makes the web view fill the client area; WM_SIZE calls it again on each resize.
  void fitView() {
    if (!controller_) return;
    RECT r;
    GetClientRect(hwnd_, &r);
    controller_->put_Bounds(r);
  }

  void loop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  // The loop has ended: no more jobs, the web view goes.
  void finish() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      quit_ = true;
      jobs_.clear();
    }
    // The controller is closed before the references go, so the browser side is shut down rather
    // than merely let go.
    if (controller_) controller_->Close();
    release(view_);
    release(controller_);
    // Needed on the failed-creation path, where the window may exist but the loop never ran. After
    // a normal loop the window is already gone, and IsWindow skips it.
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The first message that carries the creation parameter, so messages before it find no host
    // and take the default handling.
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* h = reinterpret_cast<winHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!h) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      // Sent by post; runs every queued job on this thread.
      case wakeMessage:
        h->drain();
        return 0;
      case WM_SIZE:
        h->fitView();
        return 0;
      case WM_ACTIVATE:
        // Keyboard focus goes into the page whenever the window is activated.
        if (LOWORD(wp) != WA_INACTIVE && h->controller_)
          h->controller_->MoveFocus(wv2::moveFocusProgrammatic);
        return 0;
      case WM_GETMINMAXINFO: {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        mm->ptMinTrackSize = {minWidth, minHeight};
        return 0;
      }
      // Sets quit_ at once so Eval stops queueing, then ends loop() or a pumpUntil still waiting
      // on creation.
      case WM_DESTROY: {
        std::lock_guard lock(h->mu_);
        h->quit_ = true;
        PostQuitMessage(0);
        return 0;
      }
      default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  std::mutex mu_;
  bool quit_ = false;   // no more scripts
  bool ended_ = false;  // the loop has ended: no more jobs
  std::deque<std::function<void()>> jobs_;
  // Read under mu_ by post from any thread; written only under mu_ in makeWindow.
  HWND hwnd_ = nullptr;
  // Window-thread only.
  wv2::ICoreWebView2Controller* controller_ = nullptr;
  wv2::ICoreWebView2* view_ = nullptr;
  App* app_ = nullptr;
  pageGuard guard_;
  PageLost lost_;
  // The window's thread. Destroying the host joins it, but closeAndWait normally does that first.
  std::jthread thread_;
};

}  // namespace

std::filesystem::path localDataFolder() {
  // Empty when LOCALAPPDATA is unset or empty.
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  return local && *local ? std::filesystem::path(local) : std::filesystem::path();
}

base::Result<int> runWith(const std::string& title, bool elevated, const std::string& page,
                          const std::filesystem::path& localData, const Body& body, const PageLost& lost) {
  // Each check fails before any thread or window exists, so the caller can move to another front
  // end.
  runtime rt = installedRuntime(elevated);
  if (rt.version.empty()) return base::Fail("WebView2 isn't installed");
  if (!runtimeFolderAllowed(rt.folder, elevated, programFolders()))
    return base::Fail("the WebView2 runtime isn't in Program Files");
  webProfile profile = profileFor(localData, elevated);
  if (auto s = guardStart(profile, "WebView2"); !s) return base::Fail(s.error());
  // Only the x64 build of the runtime DLL is loaded.
  std::wstring dll = rt.folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
  auto host = std::make_shared<winHost>();
  auto app = host->open(title, profile, dll, page, lost);
  if (!app) return base::Fail(app.error());
  // The body runs on the calling thread while the window thread runs the loop; its status is
  // returned once the window's thread has ended.
  int status = body(*app);
  // The window's thread ends inside the App's Closed: it must have ended
  // before the App can go.
  host->closeAndWait();
  return status;
}

}  // namespace tovc::appui

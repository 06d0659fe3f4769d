// The web-view window on Linux: the page in a WebKitGTK view. GTK and WebKit
// are used from the calling thread only (the process's main thread), which
// runs the GTK main loop; the body runs on a thread that the loop outlives.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "frontend/appui/host.h"
#include "frontend/appui/icon.h"
#include "frontend/appui/markers.h"
#include "frontend/appui/pageguard.h"
#include "frontend/appui/placement.h"

namespace tovc::appui {

namespace {

constexpr int width = 460, height = 820, minWidth = 400, minHeight = 640;

// Gives the page window.tovSend(text), as the Windows host does.
constexpr const char* sendShim =
    "window.tovSend=function(s){window.webkit.messageHandlers.tovSend.postMessage(String(s));};";

class gtkHost final : public Host, public std::enable_shared_from_this<gtkHost> {
 public:
  // Creates the window and its bridge on the calling thread.
  base::Result<std::shared_ptr<App>> open(const std::string& title, const webProfile& profile,
                                          const std::string& page, const PageLost& lost) {
    lost_ = lost;
    std::tie(life_, endLife_) = base::WithCancel(base::Background());
    bool created = gtk_init_check(nullptr, nullptr) && create(title, profile);
    creationFinished(profile);
    if (!created) {
      windowGone();
      return base::Fail("WebKitGTK isn't available");
    }
    auto app = App::New(shared_from_this());
    app_ = app.get();
    guard_.expectPage();
    webkit_web_view_load_html(view_, page.c_str(), nullptr);
    gtk_widget_show_all(window_);
    return app;
  }

  // Runs the body on its own thread and the GTK loop here until the window
  // has closed and the body has returned; the body's return closes the
  // window. The caller keeps `app` alive until this returns.
  int run(const std::shared_ptr<App>& app, const Body& body) {
    int status = 0;
    std::jthread worker([this, app, &body, &status] {
      status = body(app);
      g_idle_add(&gtkHost::onBodyReturned, this);
    });
    gtk_main();
    worker.join();
    return status;
  }

  void Alert(const std::string& title, const std::string& text) override {
    auto answered = std::make_shared<base::Queue<bool>>(1);
    post([this, title, text, answered] {
      GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
      gtk_window_set_title(GTK_WINDOW(d), title.c_str());
      onResponse(d, [answered](int) { (void)answered->TryPush(true); });
    });
    (void)answered->Pop(life_);
  }

  void Eval(const std::string& script) override {
    {
      std::lock_guard lock(mu_);
      if (quit_) return;
    }
    post([this, script] {
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    });
  }

  std::string PickFile() override {
    auto picked = std::make_shared<base::Queue<std::string>>(1);
    post([this, picked] {
      GtkWidget* d = gtk_file_chooser_dialog_new("Choose a file to send to Tovrin", GTK_WINDOW(window_),
                                                 GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                                 "_Open", GTK_RESPONSE_ACCEPT, nullptr);
      gtk_window_set_modal(GTK_WINDOW(d), TRUE);
      onResponse(d, [d, picked](int response) {
        std::string path;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            path = name;
            g_free(name);
          }
        }
        (void)picked->TryPush(path);
      });
    });
    auto path = picked->Pop(life_);
    return path ? *path : "";
  }

  void Quit() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    post([this] {
      if (window_) gtk_widget_destroy(window_);
    });
  }

  void SetTopmost(bool on) override {
    post([this, on] { gtk_window_set_keep_above(GTK_WINDOW(window_), on); });
  }

 private:
  // Shows a dialog and calls `answered` once with its response; the dialog
  // then goes. Must run on the GTK thread.
  static void onResponse(GtkWidget* dialog, std::function<void(int)> answered) {
    auto* fn = new std::function<void(int)>(std::move(answered));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
          (*static_cast<std::function<void(int)>*>(data))(response);
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        fn, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(int)>*>(data); },
        GConnectFlags(0));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show_all(dialog);
  }

  // Queues a job for the GTK thread; jobs run in posting order. Dropped
  // once the loop has ended.
  void post(std::function<void()> job) {
    std::lock_guard lock(mu_);
    if (ended_) return;
    jobs_.push_back(std::move(job));
    if (wake_ == 0) wake_ = g_idle_add(&gtkHost::drain, this);
  }

  static gboolean drain(gpointer data) {
    auto* h = static_cast<gtkHost*>(data);
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(h->mu_);
      jobs.swap(h->jobs_);
      h->wake_ = 0;
    }
    for (auto& job : jobs) {
      if (h->window_) job();
    }
    return G_SOURCE_REMOVE;
  }

  bool create(const std::string& title, const webProfile& profile) {
    std::string data = profile.dataDir().string();
    std::string cache = (profile.dataDir() / "cache").string();
    WebKitWebsiteDataManager* store = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(store);
    g_object_unref(store);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::tovSend", G_CALLBACK(&gtkHost::onScriptMessage),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, "tovSend");
    WebKitUserScript* shim =
        webkit_user_script_new(sendShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, shim);
    webkit_user_script_unref(shim);
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    if (!view_) return false;
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), FALSE);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&gtkHost::noContextMenu), nullptr);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&gtkHost::onDecidePolicy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&gtkHost::onWebProcessEnded), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    GdkGeometry hints{};
    hints.min_width = minWidth;
    hints.min_height = minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    place();
    setIcon();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(&gtkHost::onActive), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&gtkHost::onDestroy), this);
    return true;
  }

  // Sized and placed to fit the primary monitor's work area.
  void place() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    box area{0, 0, width, height};
    if (monitor) {
      GdkRectangle r;
      gdk_monitor_get_workarea(monitor, &r);
      area = {r.x, r.y, r.width, r.height};
    }
    box b = placeInside(area, width, height, minHeight);
    gtk_window_set_default_size(GTK_WINDOW(window_), b.width, b.height);
    gtk_window_move(GTK_WINDOW(window_), b.x, b.y);
  }

  void setIcon() {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    auto icon = appIcon();
    if (gdk_pixbuf_loader_write(loader, icon.data(), icon.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
        gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    }
    g_object_unref(loader);
  }

  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* h = static_cast<gtkHost*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!h->app_ || !h->view_ || !jsc_value_is_string(value)) return;
    const char* source = webkit_web_view_get_uri(h->view_);
    if (!h->guard_.fromOurPage(source ? source : "")) return;
    char* text = jsc_value_to_string(value);
    h->app_->Post(text);
    g_free(text);
  }

  // Our page loads once; nothing replaces it and no window opens beside it.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* h = static_cast<gtkHost*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    bool allowed = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      allowed = h->guard_.allowNavigation(uri ? uri : "");
    }
    if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // A crashed page can't answer or be answered: the front end moves away
  // (the session goes on there) and the window closes.
  static void onWebProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* h = static_cast<gtkHost*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !h->window_) return;
    if (auto lost = std::exchange(h->lost_, nullptr)) lost();
    // Not from inside the view's own signal: the view goes with the window.
    if (h->closing_ == 0) h->closing_ = g_idle_add(&gtkHost::closeWindow, h);
  }

  static gboolean closeWindow(gpointer data) {
    auto* h = static_cast<gtkHost*>(data);
    h->closing_ = 0;
    if (h->window_) gtk_widget_destroy(h->window_);
    return G_SOURCE_REMOVE;
  }

  static gboolean noContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer) {
    return TRUE;
  }

  // Keyboard focus goes into the page whenever the window is activated.
  static void onActive(GtkWindow* window, GParamSpec*, gpointer data) {
    auto* h = static_cast<gtkHost*>(data);
    if (gtk_window_is_active(window) && h->view_) gtk_widget_grab_focus(GTK_WIDGET(h->view_));
  }

  static void onDestroy(GtkWidget*, gpointer data) {
    auto* h = static_cast<gtkHost*>(data);
    if (h->closing_ != 0) g_source_remove(std::exchange(h->closing_, 0));
    h->window_ = nullptr;
    h->view_ = nullptr;
    h->windowGone();
    h->app_->Closed();
    if (h->bodyReturned_) gtk_main_quit();
  }

  static gboolean onBodyReturned(gpointer data) {
    auto* h = static_cast<gtkHost*>(data);
    h->bodyReturned_ = true;
    if (h->window_) {
      gtk_widget_destroy(h->window_);  // its destroy handler ends the loop
    } else {
      gtk_main_quit();
    }
    return G_SOURCE_REMOVE;
  }

  // No more jobs or scripts; callers waiting on a dialog are released.
  void windowGone() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      quit_ = true;
      jobs_.clear();
      if (wake_ != 0) g_source_remove(wake_);
      wake_ = 0;
    }
    endLife_();
  }

  std::mutex mu_;
  bool quit_ = false;   // no more scripts
  bool ended_ = false;  // the loop has ended: no more jobs
  std::deque<std::function<void()>> jobs_;
  guint wake_ = 0;
  base::Ctx life_;
  base::CancelFunc endLife_;
  // GTK thread only.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  App* app_ = nullptr;
  bool bodyReturned_ = false;
  pageGuard guard_;
  PageLost lost_;
  guint closing_ = 0;  // the window's closing after a crash, when pending
};

}  // namespace

std::filesystem::path localDataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return xdg;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local/share";
  return {};
}

base::Result<int> runWith(const std::string& title, bool elevated, const std::string& page,
                          const std::filesystem::path& localData, const Body& body, const PageLost& lost) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(x11 && *x11) && !(wayland && *wayland)) return base::Fail("no display for the web view");
  webProfile profile = profileFor(localData, elevated);
  if (auto s = guardStart(profile, "WebKitGTK"); !s) return base::Fail(s.error());
  auto host = std::make_shared<gtkHost>();
  auto app = host->open(title, profile, page, lost);
  if (!app) return base::Fail(app.error());
  return host->run(*app, body);
}

}  // namespace tovc::appui

// The consent window: one check box per requested permission over the
// disabled main window. Lives on the UI thread only.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "base/queue.h"
#include "frontend/consent/consent.h"

namespace tovc::ui {

class Window;

class consentWindow {
 public:
  consentWindow(Window& w, consent::Request req, std::shared_ptr<base::Queue<consent::Answer>> res)
      : w_(w), req_(std::move(req)), res_(std::move(res)) {}
  ~consentWindow();
  consentWindow(const consentWindow&) = delete;
  consentWindow& operator=(const consentWindow&) = delete;

  // Makes and shows the window; false when it couldn't be created.
  bool create();
  // Delivers the answer (the first one only), closes the window and ends
  // this object: the caller must not touch it afterwards.
  void answer(bool allow);
  HWND hwnd() const { return hwnd_; }
  const std::shared_ptr<base::Queue<consent::Answer>>& result() const { return res_; }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  Window& w_;
  consent::Request req_;
  std::shared_ptr<base::Queue<consent::Answer>> res_;
  HWND hwnd_ = nullptr;
  std::map<HWND, std::string> boxes_;
  bool done_ = false;
};

}  // namespace tovc::ui

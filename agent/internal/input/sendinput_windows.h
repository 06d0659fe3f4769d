// The Windows injector's internals: the INPUT records each operation sends,
// built by pure functions so that they can be checked exactly, and the
// injector itself with a replaceable sender.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "input/input.h"

namespace tovc::input {

// The virtual desktop as GetSystemMetrics reports it.
struct Desktop {
  int X = 0, Y = 0, W = 0, H = 0;
};

// One absolute move to fraction (fx, fy) of r, normalised over the desktop;
// "no screen" when the desktop is smaller than 2 × 2.
base::Result<INPUT> moveInput(Rect r, double fx, double fy, Desktop d);
// One button event without movement; "unknown button" for numbers beyond 0–4.
base::Result<INPUT> buttonInput(int button, bool down);
// The vertical event, then the horizontal one, each only when non-zero.
std::vector<INPUT> wheelInputs(int dx, int dy);
INPUT keyInput(Scan s, bool down);
// Press and release for every UTF-16 unit of the cleaned text; line feed is
// the Enter key by scan code.
std::vector<INPUT> textInputs(std::string_view text);

// Hands records to the system; the default is SendInput.
using Sender = std::function<base::Status(std::span<INPUT>)>;
base::Status sendInput(std::span<INPUT> in);

class Windows final : public Injector {
 public:
  explicit Windows(Sender send = sendInput) : send_(std::move(send)) {}
  base::Status Button(int button, bool down) override;
  base::Status Key(const std::string& code, bool down) override;
  base::Status Move(Rect r, double fx, double fy) override;
  void ReleaseAll() override;
  base::Status Text(const std::string& text) override;
  base::Status Wheel(int dx, int dy) override;

 private:
  base::Status send(std::vector<INPUT> in) { return in.empty() ? base::Status{} : send_(in); }

  Sender send_;
  std::mutex mu_;
  std::set<std::string> keys_;
  std::set<int> buttons_;
};

}  // namespace tovc::input

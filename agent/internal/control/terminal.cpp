#include <vector>

#include "control/term.h"

namespace tovc::control {

const base::Error ErrShellBusy = base::Error::New("the command window isn't reading its input");

Terminal::Terminal(std::unique_ptr<Child> child) : child_(std::move(child)) {
  std::tie(ctx_, stop_) = base::WithCancel(base::Background());
  writer_ = std::jthread([this] { writeLines(); });
}

Terminal::~Terminal() {
  Close();
  if (writer_.joinable()) writer_.join();
  if (waiter_.joinable()) waiter_.join();
  if (reader_.joinable()) reader_.join();
}

base::Status Terminal::Write(std::string_view line) {
  if (ctx_->Done()) return base::Fail("the command window is closed");
  std::string data(line);
  data += '\n';
  if (!lines_.TryPush(std::move(data))) return base::Fail(ErrShellBusy);
  return {};
}

void Terminal::writeLines() {
  for (;;) {
    auto line = lines_.Pop(ctx_);
    if (!line || ctx_->Done()) return;
    // A failed write means the shell has gone; its end is reported by the waiter.
    if (!child_->Write(*line)) return;
  }
}

void Terminal::Close() {
  std::call_once(once_, [this] {
    stop_();
    // The shell is ended first: a write blocked on a shell that doesn't
    // read then fails, so closing its input can't wait on it.
    child_->KillTree();
    child_->CloseStdin();
  });
}

base::Result<std::shared_ptr<Terminal>> startTerminal(const base::Ctx& ctx, const ShellFactory& factory,
                                                      Terminal::OutFn out, Terminal::ExitFn exit) {
  auto cmd = factory ? factory(ctx) : std::nullopt;
  if (!cmd) return base::Fail("no shell on this computer");
  auto child = Spawn(*cmd);
  if (!child) return base::Fail(child.error());
  std::shared_ptr<Terminal> t(new Terminal(std::move(*child)));
  Child* c = t->child_.get();
  t->onDone_ = ctx->OnDone([c] { c->KillTree(); });
  t->reader_ = std::jthread([c, out = std::move(out)] {
    std::vector<char> buf(kTermReadSize);
    for (;;) {
      auto n = c->Read(buf);
      if (!n || *n == 0) return;
      out(std::string_view(buf.data(), *n));
    }
  });
  Terminal* self = t.get();
  t->waiter_ = std::jthread([self, c, exit = std::move(exit)] {
    int code = c->Wait();
    c->StopReading();
    // All output goes out before the exit notice.
    self->reader_.join();
    exit(code);
  });
  return t;
}

}  // namespace tovc::control

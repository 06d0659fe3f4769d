#include <vector>

#include "control/term.h"

namespace tovc::control {

Terminal::~Terminal() {
  Close();
  if (waiter_.joinable()) waiter_.join();
  if (reader_.joinable()) reader_.join();
}

base::Status Terminal::Write(std::string_view line) {
  std::string data(line);
  data += '\n';
  return child_->Write(data);
}

void Terminal::Close() {
  std::call_once(once_, [this] {
    child_->CloseStdin();
    child_->KillTree();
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

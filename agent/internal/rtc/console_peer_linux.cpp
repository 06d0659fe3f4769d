// The script's standard input and output are pipes; the process is ours.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "rtc/console_peer.h"

extern char** environ;

namespace tovc::rtc::testing {

using namespace std::chrono_literals;

// Parent's ends of both pipes; pid stays -1 until posix_spawnp fills it.
struct ConsolePeer::Link {
  pid_t pid = -1;
  int in = -1;   // the script's standard input
  int out = -1;  // and output
};

// Closes only descriptors still open; the child is neither signalled nor reaped here.
void ConsolePeer::LinkDeleter::operator()(Link* link) const {
  if (link->in >= 0) close(link->in);
  if (link->out >= 0) close(link->out);
  delete link;
}

std::unique_ptr<ConsolePeer::Link, ConsolePeer::LinkDeleter> ConsolePeer::start(const std::string& script) {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return nullptr;
  }
  // Owning the parent's ends from here means each later failure closes them on return.
  std::unique_ptr<Link, LinkDeleter> link(new Link{-1, toChild[1], fromChild[0]});
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 clears close-on-exec on descriptors 0 and 1 in the child, so only those pipe ends survive
  // exec.
  posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
  std::string path = script;
  char* argv[] = {const_cast<char*>("node"), path.data(), nullptr};
  bool spawned = posix_spawnp(&link->pid, "node", &fa, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  // Without these closes the parent would hold fromChild's write end, and read would never see the
  // script's end.
  close(toChild[0]);
  close(fromChild[1]);
  if (!spawned) return nullptr;
  return link;
}

bool ConsolePeer::write(Link& link, const std::string& line) {
  std::size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(link.in, line.data() + off, line.size() - off);
    // A signal before any byte was written retries; a short write advances off and continues.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

long ConsolePeer::read(Link& link, char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(link.out, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

void ConsolePeer::endInput(Link& link) {
  // Marked -1 so the deleter does not close it a second time.
  close(link.in);
  link.in = -1;
}

// The reader sees the end once the process is gone.
void ConsolePeer::stop(Link& link) {
  int status = 0;
  if (waitpid(link.pid, &status, WNOHANG) == link.pid) return;
  // Twenty 100 ms polls give about two seconds before SIGKILL; the blocking waitpid then reaps it.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(100ms);
    if (waitpid(link.pid, &status, WNOHANG) == link.pid) return;
  }
  kill(link.pid, SIGKILL);
  waitpid(link.pid, &status, 0);
}

}  // namespace tovc::rtc::testing

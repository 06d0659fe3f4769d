/*
 * Exercises the native X11 clipboard against a live display, with the xclip command playing the
 * other client. The fixture opens one clipboard with NewNative and checks Get, Set and Seq as
 * texts pass through it or through xclip. Seq is polled by seqChangesFrom, which is how a test
 * waits until xclip has taken ownership before it reads. Numbered temporary files feed xclip and
 * are removed in TearDown. The last test takes ownership from a raw Xlib connection that never
 * answers, to check that Get gives up instead of hanging.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "clipboard/clipboard.h"

// X headers last: Xlib's macros (Status, None, Bool) must not meet other headers.
#include <X11/Xlib.h>

#include "capture/xerror_linux.h"
#undef Status

namespace tovc::clipboard {
namespace {

// Runs a shell command and returns its standard output.
std::string run(const std::string& cmd) {
  std::string out;
  // popen runs cmd through the shell; if it cannot start, the result is an empty string, and the
  // test's comparison then fails.
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  // Reads in 64 KiB pieces until fread returns 0. Appending with an explicit length keeps any zero
  // bytes in the output.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(NewNative, NoDisplayNoClipboard) {
  // The variable is copied into a string before unsetenv, because the pointer getenv returned may
  // not stay valid afterwards. An unset DISPLAY comes back as an empty one.
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  // Without a display, NewNative gives no clipboard at all rather than one that fails later.
  EXPECT_EQ(NewNative(), nullptr);
  setenv("DISPLAY", display.c_str(), 1);
}

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clip_ = NewNative();
    ASSERT_NE(clip_, nullptr) << "no X display";
  }
  // Waits (at most 3 s) until Seq differs from `before`.
  bool seqChangesFrom(std::uint32_t before) {
    // 300 polls of 10 ms give the 3 s bound.
    for (int i = 0; i < 300; ++i) {
      if (clip_->Seq() != before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Another client (xclip) takes the clipboard with `text` of type `type`.
  void otherClientCopies(const std::string& file, const std::string& type = "UTF8_STRING") {
    const auto before = clip_->Seq();
    // xclip reads the file through shell redirection and keeps serving the selection after the
    // call returns. A nonzero exit fails the test.
    ASSERT_EQ(std::system(("xclip -i -selection clipboard -t " + type + " < " + file).c_str()), 0);
    // Waiting for Seq ensures a later Get reads from xclip as owner and not from this clipboard.
    ASSERT_TRUE(seqChangesFrom(before));
  }
  std::string tempFile(const std::string& content) {
    // Files are named clip-0, clip-1 and so on in the test temp directory. files_ counts them so
    // that TearDown can rebuild every name.
    const std::string path = ::testing::TempDir() + "clip-" + std::to_string(files_++);
    // Binary mode writes the bytes exactly as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  void TearDown() override {
    // Rebuilds each name by the same rule; a file that fails to be removed is ignored.
    for (int i = 0; i < files_; ++i)
      std::remove((::testing::TempDir() + "clip-" + std::to_string(i)).c_str());
  }

  std::shared_ptr<control::Clipboard> clip_;
  int files_ = 0;
};

TEST_F(X11ClipboardTest, TextGoesBothWaysAndSeqChangesEachTime) {
  // The non-ASCII bytes and the newline must come back unchanged both ways.
  const std::string mine = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\nline two";
  const auto s0 = clip_->Seq();
  ASSERT_TRUE(clip_->Set(mine));
  const auto s1 = clip_->Seq();
  EXPECT_NE(s1, s0);  // counted before Set returns
  EXPECT_EQ(run("xclip -o -selection clipboard"), mine);
  // TARGETS lists the types the owner offers; UTF8_STRING must be among them.
  EXPECT_NE(run("xclip -o -selection clipboard -t TARGETS").find("UTF8_STRING"), std::string::npos);
  EXPECT_EQ(clip_->Get(), mine);

  const std::string theirs = "from another client: \xC3\xBC";
  otherClientCopies(tempFile(theirs));
  const auto s2 = clip_->Seq();
  EXPECT_NE(s2, s1);
  EXPECT_EQ(clip_->Get(), theirs);

  // An empty text still counts as a change, and other clients then read nothing.
  ASSERT_TRUE(clip_->Set(""));
  EXPECT_NE(clip_->Seq(), s2);
  EXPECT_EQ(clip_->Get(), "");
  EXPECT_EQ(run("xclip -o -selection clipboard"), "");

  // A zero character is refused and changes nothing.
  const auto s3 = clip_->Seq();
  // The length constructor keeps the embedded zero that a plain literal would stop at.
  auto bad = clip_->Set(std::string("a\0b", 3));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "invalid argument: text contains a zero character");
  // An unchanged Seq shows the refused Set took no ownership.
  EXPECT_EQ(clip_->Seq(), s3);
}

TEST_F(X11ClipboardTest, NonTextClipboardIsEmptyTextAndLongTextIsCut) {
  // An owner that offers only a non-text type reads as an empty text, not as an error.
  otherClientCopies(tempFile("\x89PNG not really"), "image/png");
  EXPECT_EQ(clip_->Get(), "");

  // 3 MiB of text (with a pair cut in half at the limit) comes back cut to
  // 1,048,576 UTF-16 units; xclip sends it in pieces.
  std::string big(1'048'575, 'x');
  big += "\xF0\x9F\x98\x80";
  // Pads with 'y' to exactly 3 MiB in all.
  big += std::string(3 * 1024 * 1024 - big.size(), 'y');
  otherClientCopies(tempFile(big));
  auto got = clip_->Get();
  ASSERT_TRUE(got) << got.error().Text();
  // The four-byte character takes two UTF-16 units and falls across the limit. The result is
  // 1,048,575 'x' units plus one replacement unit.
  EXPECT_EQ(base::UTF16Len(*got), 1'048'576u);
  // The half pair becomes one unit of three bytes, right after the last 'x'.
  EXPECT_EQ(got->substr(got->size() - 4), "x\xEF\xBF\xBD");
}

TEST_F(X11ClipboardTest, CallsFromManyThreads) {
  // std::jthread joins in its destructor, so clearing the vector waits for all four threads.
  std::vector<std::jthread> threads;
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([this, n] {
      for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(clip_->Set("thread " + std::to_string(n)));
        auto got = clip_->Get();
        ASSERT_TRUE(got);
        // Interleaved Sets mean any thread's text may be read, so only the prefix is checked.
        EXPECT_EQ(got->rfind("thread ", 0), 0u);
        (void)clip_->Seq();
      }
    });
  }
  threads.clear();
  // After the threads are done, the final Set must be what other clients read.
  ASSERT_TRUE(clip_->Set("last"));
  EXPECT_EQ(run("xclip -o -selection clipboard"), "last");
}

TEST_F(X11ClipboardTest, OwnerThatNeverAnswersMakesGetBusy) {
  // A connection of its own, separate from the clipboard's.
  Display* dpy = capture::OpenXDisplay();
  ASSERT_NE(dpy, nullptr);
  // This window owns the selection, but this connection never reads events, so no request for its
  // contents is ever answered.
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  const auto before = clip_->Seq();
  XSetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False), w, CurrentTime);
  // XSync sends the ownership change to the server before Seq is polled.
  XSync(dpy, False);
  ASSERT_TRUE(seqChangesFrom(before));

  const auto start = std::chrono::steady_clock::now();
  auto got = clip_->Get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "clipboard busy");
  // Get must fail well inside 2 s rather than wait on the silent owner.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // Once that owner is gone the clipboard works again.
  XCloseDisplay(dpy);
  // Set takes ownership back from the closed connection's window.
  ASSERT_TRUE(clip_->Set("again"));
  EXPECT_EQ(clip_->Get(), "again");
  EXPECT_EQ(run("xclip -o -selection clipboard"), "again");
}

}  // namespace
}  // namespace tovc::clipboard

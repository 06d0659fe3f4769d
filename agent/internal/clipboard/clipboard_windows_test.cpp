#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "clipboard/clipboard.h"

namespace tovc::clipboard {
namespace {

using namespace std::chrono_literals;

// Puts `bytes` on the clipboard under `format`, as another program would.
void rawSet(UINT format, const void* data, std::size_t bytes) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
  std::memcpy(GlobalLock(h), data, bytes);
  GlobalUnlock(h);
  ASSERT_TRUE(SetClipboardData(format, h));
  CloseClipboard();
}

std::u16string rawUnicode() {
  EXPECT_TRUE(OpenClipboard(nullptr));
  std::u16string out;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    auto* p = static_cast<const char16_t*>(GlobalLock(h));
    out.assign(p, GlobalSize(h) / 2);
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

// The X side of the shared clipboard: xclip on the display Wine's desktop
// uses. Wine starts a Linux program when asked for one, but hands back no
// process to wait on, so every command is a shell line that leaves its
// result in a scratch folder of /tmp (Wine's Z: drive), and the serving
// xclip writes its process id there so that it can be stopped.
class XClip {
 public:
  XClip() : unix_("/tmp/tovc-clipboard-test-" + std::to_string(GetCurrentProcessId())) {
    CreateDirectoryA(win(unix_).c_str(), nullptr);
  }
  ~XClip() {
    if (serving_)
      shell("kill $(cat " + unix_ + "/serve.pid) 2>/dev/null; touch " + unix_ + "/stopped", "stopped");
    for (const char* f : {"in.txt", "out.tmp", "out.txt", "serve.tmp", "serve.pid", "stopped"})
      DeleteFileA(win(unix_ + "/" + f).c_str());
    RemoveDirectoryA(win(unix_).c_str());
  }

  // Takes the CLIPBOARD selection with `text`; xclip keeps serving it (for at
  // most a minute) until another client takes the selection or we stop it.
  bool Serve(const std::string& text) {
    std::ofstream(win(unix_ + "/in.txt"), std::ios::binary) << text;
    serving_ = shell("timeout 60 xclip -quiet -i -selection clipboard " + unix_ +
                         "/in.txt >/dev/null 2>&1 & echo $! >" + unix_ + "/serve.tmp; mv " + unix_ +
                         "/serve.tmp " + unix_ + "/serve.pid",
                     "serve.pid");
    return serving_;
  }

  // What an X client pastes now; nullopt when xclip did not finish in time.
  std::optional<std::string> Read() {
    DeleteFileA(win(unix_ + "/out.txt").c_str());
    if (!shell("timeout 5 xclip -o -selection clipboard >" + unix_ + "/out.tmp 2>/dev/null; mv " + unix_ +
                   "/out.tmp " + unix_ + "/out.txt",
               "out.txt"))
      return std::nullopt;
    std::ifstream in(win(unix_ + "/out.txt"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static std::string win(const std::string& unixPath) {
    std::string p = "Z:" + unixPath;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
  }

  // Runs `line` with /bin/sh and waits (at most 10 s) until it has made `marker`.
  bool shell(const std::string& line, const std::string& marker) {
    std::wstring cmd = L"/bin/sh -c \"" + std::wstring(line.begin(), line.end()) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"Z:\\bin\\sh", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return false;
    if (pi.hProcess) CloseHandle(pi.hProcess);  // Wine gives none for a Linux program
    const std::string made = win(unix_ + "/" + marker);
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (GetFileAttributesA(made.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
      Sleep(20);
    }
    return false;
  }

  std::string unix_;
  bool serving_ = false;
};

// Polls `ok` for up to 10 s: Wine's bridge passes clipboard changes to and
// from X on a thread of its desktop process, a moment after they happen.
bool eventually(const std::function<bool()>& ok) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (ok()) return true;
    Sleep(50);
  }
  return false;
}

TEST(Clipboard, RoundTripsUnicodeAndCountsChanges) {
  auto cb = NewNative();
  ASSERT_TRUE(cb);
  std::uint32_t before = cb->Seq();
  std::string text = "Grüße — 日本 🙂\nline two";
  ASSERT_TRUE(cb->Set(text));
  EXPECT_NE(before, cb->Seq());
  auto got = cb->Get();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(text, *got);
}

TEST(Clipboard, EmptyTextIsASingleTerminator) {
  auto cb = NewNative();
  ASSERT_TRUE(cb->Set(""));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  std::u16string raw = rawUnicode();
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(u'\0', raw[0]);
  EXPECT_EQ("", cb->Get().value());
}

TEST(Clipboard, RefusesAnEmbeddedZeroWithoutTouchingTheClipboard) {
  auto cb = NewNative();
  ASSERT_TRUE(cb->Set("kept"));
  std::uint32_t seq = cb->Seq();
  auto st = cb->Set(std::string("a\0b", 3));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("invalid argument"));
  EXPECT_EQ(seq, cb->Seq());
  EXPECT_EQ("kept", cb->Get().value());
}

TEST(Clipboard, NonTextContentGivesEmptyTextAndChangesSeq) {
  auto cb = NewNative();
  ASSERT_TRUE(cb->Set("text first"));
  std::uint32_t seq = cb->Seq();
  BITMAPINFOHEADER dib{};
  dib.biSize = sizeof dib;
  dib.biWidth = 1;
  dib.biHeight = 1;
  dib.biPlanes = 1;
  dib.biBitCount = 32;
  std::uint8_t bytes[sizeof dib + 4] = {};
  std::memcpy(bytes, &dib, sizeof dib);
  rawSet(CF_DIB, bytes, sizeof bytes);
  EXPECT_NE(seq, cb->Seq());
  auto got = cb->Get();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ("", *got);
}

TEST(Clipboard, LongTextIsCutAtOneMebiUnit) {
  std::u16string big(1'572'864, u'x');  // 3 MiB of UTF-16
  big.back() = u'\0';
  rawSet(CF_UNICODETEXT, big.data(), big.size() * 2);
  auto got = NewNative()->Get();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(std::size_t(1'048'576), got->size());
}

TEST(Clipboard, BusyWhileAnotherThreadHoldsIt) {
  auto cb = NewNative();
  ASSERT_TRUE(cb->Set("before"));
  std::promise<void> opened, done;
  std::jthread holder([&] {
    // Another owner: the clipboard is held by a window of this thread.
    HWND w = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(OpenClipboard(w));
    opened.set_value();
    done.get_future().wait_for(2s);
    CloseClipboard();
    DestroyWindow(w);
  });
  opened.get_future().wait();
  auto got = cb->Get();
  ASSERT_FALSE(got);
  EXPECT_EQ("clipboard busy", got.error().Text());
  auto st = cb->Set("after");
  ASSERT_FALSE(st);
  EXPECT_EQ("clipboard busy", st.error().Text());
  done.set_value();
  holder.join();
  EXPECT_EQ("before", cb->Get().value());
}

TEST(Clipboard, TextPassesToAndFromX) {
  auto cb = NewNative();
  XClip x;
  const std::uint32_t before = cb->Seq();
  const std::string fromX = "Grüße from X — 🙂";
  ASSERT_TRUE(x.Serve(fromX));
  EXPECT_TRUE(eventually([&] { return cb->Get().value_or("") == fromX; }))
      << "last read: " << cb->Get().value_or("(error)");
  EXPECT_NE(before, cb->Seq());

  const std::string fromWindows = "Grüße from Windows — 日本";
  ASSERT_TRUE(cb->Set(fromWindows));
  EXPECT_TRUE(eventually([&] { return x.Read() == fromWindows; }))
      << "last read: " << x.Read().value_or("(xclip hung)");
}

}  // namespace
}  // namespace tovc::clipboard

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <future>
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

}  // namespace
}  // namespace tovc::clipboard

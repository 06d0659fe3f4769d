// The Windows clipboard, as CF_UNICODETEXT only.
#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/utf.h"
#include "clipboard/clipboard.h"

namespace tovc::clipboard {

namespace {

// Ten tries 20 ms apart: Get or Set waits about 200 ms for another holder before reporting
// "clipboard busy".
constexpr int kOpenTries = 10;
constexpr auto kOpenPause = std::chrono::milliseconds(20);
// The most UTF-16 units Get reads; longer text is cut at this count.
constexpr std::size_t kMaxUnits = 1'048'576;

// Opens the clipboard for this thread; it must be closed on the same thread.
base::Status open() {
  for (int i = 0; i < kOpenTries; i++) {
    if (OpenClipboard(nullptr)) return {};
    std::this_thread::sleep_for(kOpenPause);
  }
  return base::Fail("clipboard busy");
}

// Closes the clipboard at scope end, so every return path after a successful open releases it on
// the opening thread.
struct closer {
  ~closer() { CloseClipboard(); }
};

class Windows final : public control::Clipboard {
 public:
  // Empty text, no error, when the clipboard holds no text.
  base::Result<std::string> Get() override {
    // Checked before opening, so a clipboard without text costs no open and cannot report busy.
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::string();
    if (auto st = open(); !st) return std::unexpected(st.error());
    closer c;
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    if (!h) return std::string();
    auto* p = static_cast<const char16_t*>(GlobalLock(h));
    if (!p) return base::Fail("clipboard unreadable");
    // GlobalSize is in bytes, so half of it is the unit count; the scan stops at the first zero or
    // at this bound, keeping it inside the block.
    std::size_t max = std::min(GlobalSize(h) / 2, kMaxUnits);
    std::size_t n = 0;
    while (n < max && p[n] != 0) n++;
    std::string text = base::ToUTF8(std::u16string_view(p, n));
    GlobalUnlock(h);
    return text;
  }

  std::uint32_t Seq() override { return GetClipboardSequenceNumber(); }

  base::Status Set(const std::string& text) override {
    std::u16string units = base::ToUTF16(text);
    // Checked before opening, so refused text leaves the clipboard and its sequence number
    // unchanged.
    if (units.find(u'\0') != std::u16string::npos)
      return base::Fail("invalid argument: text contains a zero character");
    // Includes room for the terminator: empty text stores a single zero unit, 2 bytes.
    std::size_t bytes = (units.size() + 1) * sizeof(char16_t);
    if (auto st = open(); !st) return st;
    closer c;
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!h) return base::Fail("out of memory");
    void* p = GlobalLock(h);
    if (!p) {
      GlobalFree(h);
      return base::Fail("clipboard lock failed");
    }
    std::memcpy(p, units.c_str(), bytes);
    GlobalUnlock(h);
    // On success the system takes h; it is freed here only when the handoff fails.
    if (!SetClipboardData(CF_UNICODETEXT, h)) {
      GlobalFree(h);
      return base::Fail("couldn't set the clipboard");
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<control::Clipboard> NewNative() { return std::make_shared<Windows>(); }

}  // namespace tovc::clipboard

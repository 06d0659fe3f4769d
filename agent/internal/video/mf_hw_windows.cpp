// The graphics card's encoder: finding it through MFTEnumEx, and the
// asynchronous, event-driven encoding path.
#include <mferror.h>

#include <thread>

#include "base/context.h"
#include "base/utf.h"
#include "video/mf_api_windows.h"

namespace tovc::video {

namespace {

// Caps the converted name at 200 UTF-16 code units, so a very long name from a driver cannot make
// the display name arbitrarily long.
constexpr UINT32 kMaxFriendlyName = 200;

// Returns "" when the transform has no friendly name. Otherwise it converts the COM-allocated
// string to UTF-8 and then frees it with CoTaskMemFree.
std::string friendlyName(IMFActivate* act) {
  WCHAR* s = nullptr;
  UINT32 len = 0;
  if (FAILED(act->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &s, &len)) || !s) return "";
  std::string name = base::ToUTF8(
      std::u16string_view(reinterpret_cast<const char16_t*>(s), std::min(len, kMaxFriendlyName)));
  api().CoTaskMemFree(s);
  return name;
}

// The next event's type, or 0 when none came before `deadline`.
base::Result<MediaEventType> nextEvent(IMFMediaEventGenerator* events, base::Clock::time_point deadline) {
  // Polls without blocking and sleeps 1 ms after each empty poll. This lets the wait end at
  // `deadline` instead of blocking inside GetEvent with no limit.
  for (;;) {
    IMFMediaEvent* e = nullptr;
    HRESULT hr = events->GetEvent(MF_EVENT_FLAG_NO_WAIT, &e);
    if (hr == MF_E_NO_EVENTS_AVAILABLE) {
      if (base::Clock::now() >= deadline) return MediaEventType(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (FAILED(hr)) return base::Fail(hrError("GetEvent", hr));
    MediaEventType type = 0;
    HRESULT status = S_OK;
    e->GetType(&type);
    e->GetStatus(&status);
    e->Release();
    // An event whose own status is a failure code becomes an error, even though GetEvent itself
    // succeeded.
    if (FAILED(status)) return base::Fail(hrError("encoder event", status));
    return type;
  }
}

}  // namespace

// Keeps the first transform, in MFTEnumEx's sorted order, that activates and exposes an event
// generator. Others are released and skipped, so a hardware session always has s.events set and
// serve takes the asynchronous path.
base::Status mfEncoder::createHardware(session& s) {
  const mfApi& a = api();
  if (!a.MFTEnumEx) return base::Fail("MFTEnumEx not available");
  MFT_REGISTER_TYPE_INFO in{MFMediaType_Video, MFVideoFormat_NV12},
      out{MFMediaType_Video, MFVideoFormat_H264};
  IMFActivate** acts = nullptr;
  UINT32 n = 0;
  HRESULT hr = a.MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER,
                           &in, &out, &acts, &n);
  if (FAILED(hr)) return base::Fail(hrError("MFTEnumEx", hr));
  // Releases every activate object and the array on every return, including the success return.
  // The kept transform holds its own reference from ActivateObject.
  struct freeList {
    IMFActivate** acts;
    UINT32 n;
    ~freeList() {
      for (UINT32 i = 0; i < n; i++) acts[i]->Release();
      if (acts) api().CoTaskMemFree(acts);
    }
  } guard{acts, n};
  if (n == 0) return base::Fail("no hardware H.264 encoder");
  for (UINT32 i = 0; i < n; i++) {
    std::string name = friendlyName(acts[i]);
    IMFTransform* tf = nullptr;
    if (FAILED(acts[i]->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(&tf))) || !tf) continue;
    IMFAttributes* attrs = nullptr;
    if (SUCCEEDED(tf->GetAttributes(&attrs)) && attrs) {
      UINT32 async = 0;
      // An asynchronous transform must be unlocked through MF_TRANSFORM_ASYNC_UNLOCK before it
      // accepts calls.
      if (SUCCEEDED(attrs->GetUINT32(MF_TRANSFORM_ASYNC, &async)) && async)
        attrs->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1);
      attrs->Release();
    }
    IMFMediaEventGenerator* events = nullptr;
    if (SUCCEEDED(tf->QueryInterface(IID_IMFMediaEventGenerator, reinterpret_cast<void**>(&events))) &&
        events) {
      s.tf = tf;
      s.events = events;
      // Name() reads name_ from other threads, so it is written under mu_.
      std::lock_guard lock(mu_);
      name_ = "H.264 on the " + (name.empty() ? std::string("graphics card") : name);
      return {};
    }
    tf->Release();
  }
  return base::Fail("no usable hardware H.264 encoder");
}

base::Result<std::optional<Unit>> mfEncoder::pullOutput(session& s) {
  HRESULT hr = S_OK;
  auto unit = processOutput(s, hr);
  if (!unit) return unit;
  // NEED_MORE_INPUT means the transform simply has nothing yet, so it is reported as no unit, not
  // as an error.
  if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return std::nullopt;
  if (FAILED(hr)) return base::Fail(base::Error::Wrap("ProcessOutput: ", hrError("hardware encoder", hr)));
  return unit;
}

// Waits for an input credit, feeds the frame, then waits for one output event that yields a unit.
// Each wait has its own kAsyncWait deadline, 150 ms. Credits live in needInput_ and can carry over
// from one frame to the next.
base::Result<std::vector<Unit>> mfEncoder::encodeAsync(session& s, std::chrono::nanoseconds ts) {
  std::vector<Unit> units;
  // Handles one event; true when it gave a unit.
  auto handle = [&](MediaEventType type) -> base::Result<bool> {
    // Need-input events are counted even while waiting for output, so a credit seen then is spent
    // on the next frame.
    if (type == METransformNeedInput) needInput_++;
    if (type != METransformHaveOutput) return false;
    auto u = pullOutput(s);
    if (!u) return std::unexpected(u.error());
    if (!*u) return false;
    units.push_back(std::move(**u));
    return true;
  };

  auto deadline = base::Clock::now() + kAsyncWait;
  while (needInput_ <= 0) {
    auto ev = nextEvent(s.events, deadline);
    if (!ev) return std::unexpected(ev.error());
    if (*ev == 0) return units;  // no input slot in time: this frame is dropped
    if (auto h = handle(*ev); !h) return std::unexpected(h.error());
  }
  if (auto st = feed(s, ts); !st) return std::unexpected(st.error());
  needInput_--;

  deadline = base::Clock::now() + kAsyncWait;
  for (;;) {
    auto ev = nextEvent(s.events, deadline);
    if (!ev) return std::unexpected(ev.error());
    // Nothing came out in time: the frame stays inside the transform and the result may be empty.
    if (*ev == 0) return units;
    auto h = handle(*ev);
    if (!h) return std::unexpected(h.error());
    // Stops at the first unit; any later output events are handled by the next call's loops.
    if (*h) return units;
  }
}

}  // namespace tovc::video

// Media Foundation encoder thread: COM and MF set-up, the transform's
// configuration, and the synchronous (software) encoding path.
#include <initguid.h>
// initguid.h first: the GUIDs below are defined in this file.
#include <codecapi.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <wmcodecdsp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "video/mf_api_windows.h"
#include "video/mf_windows.h"
#include "video/nal.h"
#include "video/pixels.h"

namespace tovc::video {

namespace {
// 66 is H.264's Baseline profile_idc, and 2 is Media Foundation's progressive interlace mode.
constexpr UINT32 kBaselineProfile = 66;
constexpr UINT32 kProgressive = 2;
// The GOP size is FPS times this, so at 15 fps a key frame comes every 450 frames unless one is
// forced.
constexpr int kKeyFrameSeconds = 30;
constexpr UINT32 kMaxSeqHeader = 4095;
// ICodecAPI's interface identifier, which mingw-w64 declares but does not define.
constexpr IID kIIDCodecAPI = {0x901db4c7, 0x31ce, 0x41a2, {0x85, 0xdc, 0x8f, 0xa0, 0xbf, 0x41, 0xb8, 0xda}};
}  // namespace

// For example, ("MFStartup", 0x80004001) gives "MFStartup failed: 0x80004001". The 160-byte buffer
// cuts off a very long `what`.
base::Error hrError(const char* what, HRESULT hr) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s failed: 0x%08X", what, unsigned(hr));
  return base::Error::New(buf);
}

// The pointers are bound once, and the function-local static makes the first call thread-safe. If
// a DLL is not found, every pointer from it stays null; mfplat(), loop and createHardware check
// for that.
const mfApi& api() {
  static const mfApi a = [] {
    mfApi m;
    // From System32 only: never a copy lying beside the program.
    HMODULE ole = LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE mf = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    m.bind(ole, "CoInitializeEx", m.CoInitializeEx);
    m.bind(ole, "CoUninitialize", m.CoUninitialize);
    m.bind(ole, "CoCreateInstance", m.CoCreateInstance);
    m.bind(ole, "CoTaskMemFree", m.CoTaskMemFree);
    m.bind(mf, "MFStartup", m.MFStartup);
    m.bind(mf, "MFShutdown", m.MFShutdown);
    m.bind(mf, "MFCreateMediaType", m.MFCreateMediaType);
    m.bind(mf, "MFCreateSample", m.MFCreateSample);
    m.bind(mf, "MFCreateMemoryBuffer", m.MFCreateMemoryBuffer);
    m.bind(mf, "MFTEnumEx", m.MFTEnumEx);
    return m;
  }();
  return a;
}

// Wraps ErrUnsupported and puts the cause in parentheses. This way Is(ErrUnsupported) still holds
// and the text ends with ")", as the tests check.
base::Error unsupported(const base::Error& why) {
  return base::Error::Wrap("", ErrUnsupported, " (" + why.Text() + ")");
}

mfEncoder::mfEncoder(const Options& o, bool hw) : opts_(o), hw_(hw) {}

// Close only sets closed_; the join then waits for loop to tear down the session and shut down MF
// and COM.
mfEncoder::~mfEncoder() {
  (void)Close();
  if (thread_.joinable()) thread_.join();
}

std::string mfEncoder::Name() const {
  std::lock_guard lock(mu_);
  return name_;
}

base::Status mfEncoder::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
  return {};
}

// Blocks until loop calls ready. Every path in loop calls it exactly once, with either the
// start-up error or success.
base::Status mfEncoder::start() {
  thread_ = std::jthread([this] { loop(); });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ready_.has_value(); });
  return *ready_;
}

void mfEncoder::ready(base::Status st) {
  {
    std::lock_guard lock(mu_);
    ready_ = std::move(st);
  }
  cv_.notify_all();
}

// Jobs are handed over one at a time. The caller waits for pending_ to be free, publishes a
// pointer to its stack-local job, then waits for done. Because j lives on this stack, the caller
// may leave early only if the thread has not taken it.
base::Result<std::vector<Unit>> mfEncoder::Encode(const image::RGBA& img, std::chrono::nanoseconds ts) {
  if (img.Width() != opts_.Width || img.Height() != opts_.Height)
    return base::Fail("frame size does not match the encoder");
  job j{&img, ts, false, false, std::vector<Unit>{}};
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !pending_; });
  if (closed_) return base::Fail("encoder closed");
  pending_ = &j;
  cv_.notify_all();
  // Once the job is taken, the caller waits for done even after Close, because the encoder thread
  // is still writing into j.
  cv_.wait(lock, [&] { return j.done || (closed_ && !j.taken); });
  if (!j.done) {
    // The job was never taken, so pending_ may still point at this stack object; clearing it keeps
    // it from dangling.
    pending_ = nullptr;
    return base::Fail("encoder closed");
  }
  return std::move(j.result);
}

// Returns nullptr on close even if a job is pending. That job's caller then sees closed_ with
// taken false and gives up.
mfEncoder::job* mfEncoder::nextJob() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || pending_; });
  if (closed_) return nullptr;
  job* j = std::exchange(pending_, nullptr);
  j->taken = true;
  // Wakes callers waiting in Encode for pending_ to be empty.
  cv_.notify_all();
  return j;
}

// The order is COM, then MF start-up, then the session. Teardown runs in reverse, so MFShutdown
// precedes CoUninitialize.
void mfEncoder::loop() {
  const mfApi& a = api();
  if (!a.CoInitializeEx) return ready(base::Fail(ErrUnsupported));
  HRESULT hr = a.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // RPC_E_CHANGED_MODE means COM was already set up in another mode on this thread. The code goes
  // on without its own reference, so CoUninitialize runs only when this call succeeded.
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return ready(base::Fail(hrError("CoInitializeEx", hr)));
  bool comInit = SUCCEEDED(hr);
  if (!a.mfplat()) {
    ready(base::Fail(ErrUnsupported));
  } else if (hr = a.MFStartup(0x20070, MFSTARTUP_FULL); FAILED(hr)) {
    ready(base::Fail(unsupported(hrError("MFStartup", hr))));
  } else {
    session s;
    base::Status st = run(s);
    // run fails only in setUp, before it calls ready({}), so this reports the start-up error
    // exactly once.
    if (!st) ready(st);
    s.close();
    a.MFShutdown();
  }
  if (comInit) a.CoUninitialize();
}

base::Status mfEncoder::run(session& s) {
  if (auto st = setUp(s); !st) return st;
  ready({});
  while (job* j = nextJob()) {
    auto result = serve(s, *j);
    {
      std::lock_guard lock(mu_);
      j->result = std::move(result);
      j->done = true;
    }
    cv_.notify_all();
  }
  return {};
}

base::Status mfEncoder::setUp(session& s) {
  if (hw_) {
    if (auto st = createHardware(s); !st) return st;
  } else {
    HRESULT hr = api().CoCreateInstance(CLSID_CMSH264EncoderMFT, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IMFTransform, reinterpret_cast<void**>(&s.tf));
    if (FAILED(hr)) return base::Fail(unsupported(hrError("create H.264 encoder", hr)));
  }
  if (auto st = configure(s); !st) return st;
  if (HRESULT hr = s.tf->GetOutputStreamInfo(0, &s.info); FAILED(hr))
    return base::Fail(hrError("GetOutputStreamInfo", hr));
  // NV12 has a full-size luma plane plus a half-size interleaved chroma plane. For 64x48 that is
  // 3072 + 1536 = 4608 bytes.
  s.nv12.resize(std::size_t(opts_.Width) * std::size_t(opts_.Height) * 3 / 2);
  // Duration is in 100 ns units: at 15 fps, 10,000,000 / 15 = 666,666.
  s.duration = 10'000'000 / opts_.FPS;
  return {};
}

// All six setters run before any result is checked. The first failure is named, for example "set
// frame size failed: 0x...", and the type is released.
base::Result<IMFMediaType*> mfEncoder::newType(session&, const GUID& sub) {
  IMFMediaType* t = nullptr;
  if (HRESULT hr = api().MFCreateMediaType(&t); FAILED(hr))
    return base::Fail(hrError("MFCreateMediaType", hr));
  // Packs two values into one UINT64, high word first. For example, 64x48 becomes (64 << 32) | 48.
  auto pair = [](UINT32 hi, UINT32 lo) { return (UINT64(hi) << 32) | lo; };
  const HRESULT results[] = {
      t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video),
      t->SetGUID(MF_MT_SUBTYPE, sub),
      t->SetUINT64(MF_MT_FRAME_SIZE, pair(UINT32(opts_.Width), UINT32(opts_.Height))),
      t->SetUINT64(MF_MT_FRAME_RATE, pair(UINT32(opts_.FPS), 1)),
      t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pair(1, 1)),
      t->SetUINT32(MF_MT_INTERLACE_MODE, kProgressive),
  };
  const char* names[] = {"major type", "subtype", "frame size", "frame rate", "aspect", "interlace"};
  for (std::size_t i = 0; i < std::size(results); i++) {
    if (FAILED(results[i])) {
      t->Release();
      return base::Fail(hrError((std::string("set ") + names[i]).c_str(), results[i]));
    }
  }
  return t;
}

base::Status mfEncoder::configure(session& s) {
  IMFAttributes* attrs = nullptr;
  if (SUCCEEDED(s.tf->GetAttributes(&attrs)) && attrs) {
    attrs->SetUINT32(MF_LOW_LATENCY, 1);
    attrs->Release();
  }
  auto out = newType(s, MFVideoFormat_H264);
  if (!out) return std::unexpected(out.error());
  (*out)->SetUINT32(MF_MT_AVG_BITRATE, UINT32(opts_.Bitrate));
  (*out)->SetUINT32(MF_MT_MPEG2_PROFILE, kBaselineProfile);
  // The output type is set before the input type, the order H.264 encoder transforms need to
  // accept an NV12 input.
  HRESULT hr = s.tf->SetOutputType(0, *out, 0);
  (*out)->Release();
  if (FAILED(hr)) return base::Fail(hrError("SetOutputType", hr));
  auto in = newType(s, MFVideoFormat_NV12);
  if (!in) return std::unexpected(in.error());
  hr = s.tf->SetInputType(0, *in, 0);
  (*in)->Release();
  if (FAILED(hr)) return base::Fail(hrError("SetInputType", hr));

  // ICodecAPI is optional. Without it, serve skips bitrate changes and forced key frames, since it
  // checks s.codec first.
  if (SUCCEEDED(s.tf->QueryInterface(kIIDCodecAPI, reinterpret_cast<void**>(&s.codec)))) {
    VARIANT v{};
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_TRUE;
    s.codec->SetValue(&CODECAPI_AVLowLatencyMode, &v);
    s.setUI4(CODECAPI_AVEncCommonRateControlMode, 0);  // constant bitrate
    s.setUI4(CODECAPI_AVEncMPVGOPSize, UINT32(opts_.FPS * kKeyFrameSeconds));
  }
  // The header may still be empty here for a hardware transform; serve reads it again after each
  // asynchronous frame until it is known.
  s.seq = currentSeqHeader(s.tf);
  s.tf->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
  s.tf->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  return {};
}

std::vector<std::uint8_t> currentSeqHeader(IMFTransform* tf) {
  IMFMediaType* t = nullptr;
  if (FAILED(tf->GetOutputCurrentType(0, &t)) || !t) return {};
  std::vector<std::uint8_t> out;
  UINT32 size = 0;
  // Only blobs of 1 to 4095 bytes are read. If GetBlob fails, the result is cleared to empty
  // instead of holding zeros.
  if (SUCCEEDED(t->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size)) && size >= 1 && size <= kMaxSeqHeader) {
    out.resize(size);
    if (FAILED(t->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, out.data(), size, nullptr))) out.clear();
  }
  t->Release();
  return out;
}

base::Result<IMFSample*> newSample(DWORD size) {
  IMFSample* s = nullptr;
  IMFMediaBuffer* b = nullptr;
  if (HRESULT hr = api().MFCreateSample(&s); FAILED(hr)) return base::Fail(hrError("MFCreateSample", hr));
  if (HRESULT hr = api().MFCreateMemoryBuffer(size, &b); FAILED(hr)) {
    s->Release();
    return base::Fail(hrError("MFCreateMemoryBuffer", hr));
  }
  HRESULT hr = s->AddBuffer(b);
  // The sample now holds its own reference to the buffer, so the local one is dropped. On failure,
  // the sample is released too.
  b->Release();
  if (FAILED(hr)) {
    s->Release();
    return base::Fail(hrError("AddBuffer", hr));
  }
  return s;
}

Unit readSample(IMFSample* sample) {
  IMFMediaBuffer* b = nullptr;
  // Joins the sample's buffers into one and copies all of its bytes. Any failure gives an empty
  // unit, which callers treat as no output.
  if (FAILED(sample->ConvertToContiguousBuffer(&b)) || !b) return {};
  BYTE* p = nullptr;
  DWORD len = 0;
  Unit out;
  if (SUCCEEDED(b->Lock(&p, nullptr, &len))) {
    out.assign(p, p + len);
    b->Unlock();
  }
  b->Release();
  return out;
}

base::Result<std::vector<Unit>> mfEncoder::serve(session& s, job& j) {
  // Exchanging with 0 or false applies each pending request once. A rate of 0 means nothing is
  // pending, and SetBitrate never stores a value of 0 or below.
  if (std::int64_t rate = bitrate_.exchange(0); rate > 0 && s.codec) {
    s.setUI4(CODECAPI_AVEncCommonMeanBitRate, UINT32(rate));
  }
  if (forceKey_.exchange(false) && s.codec) s.setUI4(CODECAPI_AVEncVideoForceKeyFrame, 1);
  if (auto st = ToNV12(*j.img, s.nv12); !st) return std::unexpected(st.error());
  base::Result<std::vector<Unit>> units;
  if (s.events) {
    units = encodeAsync(s, j.ts);
    // The hardware encoder may publish its sequence header only after it produces output, so the
    // header is read again until it is known.
    if (s.seq.empty()) s.seq = currentSeqHeader(s.tf);
  } else {
    units = encodeOne(s, j.ts);
  }
  if (!units) return units;
  // Each unit is passed through WithParameterSets with the current sequence header, which may be
  // empty.
  for (Unit& u : *units) u = WithParameterSets(std::move(u), s.seq);
  return units;
}

base::Status mfEncoder::feed(session& s, std::chrono::nanoseconds ts) {
  auto sample = newSample(DWORD(s.nv12.size()));
  if (!sample) return std::unexpected(sample.error());
  IMFSample* smp = *sample;
  IMFMediaBuffer* b = nullptr;
  BYTE* p = nullptr;
  HRESULT hr = smp->GetBufferByIndex(0, &b);
  if (SUCCEEDED(hr)) hr = b->Lock(&p, nullptr, nullptr);
  if (FAILED(hr)) {
    if (b) b->Release();
    smp->Release();
    return base::Fail(hrError("Lock", hr));
  }
  std::memcpy(p, s.nv12.data(), s.nv12.size());
  b->Unlock();
  b->SetCurrentLength(DWORD(s.nv12.size()));
  b->Release();
  // Nanoseconds to 100 ns units: one second, 1,000,000,000 ns, becomes 10,000,000.
  smp->SetSampleTime(ts.count() / 100);
  smp->SetSampleDuration(s.duration);
  hr = s.tf->ProcessInput(0, smp, 0);
  smp->Release();
  if (FAILED(hr)) return base::Fail(hrError("ProcessInput", hr));
  return {};
}

base::Result<IMFSample*> mfEncoder::outputSample(session& s) {
  // A transform that allocates its own output samples is given none.
  if (s.info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) return nullptr;
  // The buffer is the larger of the transform's stated output size and one raw NV12 frame.
  return newSample(std::max<DWORD>(s.info.cbSize, DWORD(s.nv12.size())));
}

// The transform may return a different sample in ob.pSample. The code releases what comes back,
// then releases its own sample only if it is different, so each sample is released once.
base::Result<std::optional<Unit>> mfEncoder::processOutput(session& s, HRESULT& hr) {
  auto mine = outputSample(s);
  if (!mine) return std::unexpected(mine.error());
  MFT_OUTPUT_DATA_BUFFER ob{};
  ob.pSample = *mine;
  DWORD status = 0;
  hr = s.tf->ProcessOutput(0, 1, &ob, &status);
  if (ob.pEvents) ob.pEvents->Release();
  std::optional<Unit> unit;
  if (SUCCEEDED(hr) && ob.pSample) {
    Unit u = readSample(ob.pSample);
    if (!u.empty()) unit = std::move(u);
  }
  if (ob.pSample) ob.pSample->Release();
  if (*mine && *mine != ob.pSample) (*mine)->Release();
  return unit;
}

// Synchronous path: feed one frame, then drain ProcessOutput until NEED_MORE_INPUT. Empty outputs
// are skipped, and any other failure is an error.
base::Result<std::vector<Unit>> mfEncoder::encodeOne(session& s, std::chrono::nanoseconds ts) {
  if (auto st = feed(s, ts); !st) return std::unexpected(st.error());
  std::vector<Unit> units;
  for (;;) {
    HRESULT hr = S_OK;
    auto unit = processOutput(s, hr);
    if (!unit) return std::unexpected(unit.error());
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return units;
    if (FAILED(hr)) return base::Fail(hrError("ProcessOutput", hr));
    if (*unit) units.push_back(std::move(**unit));
  }
}

void mfEncoder::session::close() {
  if (codec) codec->Release();
  codec = nullptr;
  // Only asynchronous transforms get END_OF_STREAM and an IMFShutdown before release, and only
  // they have `events`.
  if (events) {
    tf->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    IMFShutdown* sd = nullptr;
    if (SUCCEEDED(tf->QueryInterface(IID_IMFShutdown, reinterpret_cast<void**>(&sd)))) {
      sd->Shutdown();
      sd->Release();
    }
    events->Release();
    events = nullptr;
  }
  if (tf) tf->Release();
  tf = nullptr;
}

// Requires a non-null codec; every caller checks s.codec first.
void mfEncoder::session::setUI4(const GUID& api, UINT32 value) {
  VARIANT v{};
  v.vt = VT_UI4;
  v.ulVal = value;
  codec->SetValue(&api, &v);
}

// start blocks until the thread reports. On failure, the unique_ptr destroys the encoder, whose
// destructor closes and joins the thread.
base::Result<std::unique_ptr<Encoder>> startMF(const Options& o, bool hw) {
  auto e = std::make_unique<mfEncoder>(o, hw);
  if (auto st = e->start(); !st) return std::unexpected(st.error());
  return std::unique_ptr<Encoder>(std::move(e));
}

base::Result<std::unique_ptr<Encoder>> newH264With(const Options& o, const Starter& start) {
  // Any non-empty value turns hardware off. If hardware fails to start, software is started
  // instead, on its own and without the fallback wrapper.
  const char* off = std::getenv("TOVC_NO_HW_ENCODER");
  if (!off || !*off) {
    if (auto hw = start(o, true)) {
      return std::unique_ptr<Encoder>(std::make_unique<fallback>(
          std::move(*hw), o, [start](const Options& so) { return start(so, false); }));
    }
  }
  return start(o, false);
}

base::Result<std::unique_ptr<Encoder>> newPlatformH264(const Options& o) { return newH264With(o, startMF); }

}  // namespace tovc::video

// DXGI desktop duplication of one output on Direct3D 11. The two entry
// points are bound at run time so that the program starts without them, from
// System32 only: never a copy lying beside the program.
#include "capture/dxgi_windows.h"

#include <d3d11.h>
#include <dxgi1_2.h>

namespace tovc::capture {

namespace {

// Nulls the pointer after releasing it, so a second call does nothing.
template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

using CreateFactoryFn = HRESULT(WINAPI*)(REFIID, void**);
using CreateDeviceFn = HRESULT(WINAPI*)(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT,
                                        const D3D_FEATURE_LEVEL*, UINT, UINT, ID3D11Device**,
                                        D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);

template <class Fn>
Fn bind(const wchar_t* dll, const char* name) {
  // Searches only System32. The module is never freed, so the bound pointer stays valid for the
  // process.
  HMODULE m = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

class dxgiDupl final : public dupl {
 public:
  // Runs close even after a failed open has already run it; release's nulling makes the second
  // pass harmless.
  ~dxgiDupl() override { close(); }

  // Duplicates `output` of `adapter` for monitor m.
  base::Status open(CreateDeviceFn createDevice, IDXGIAdapter1* adapter, IDXGIOutput* output,
                    const Monitor& m) {
    // make may stop partway; close releases whatever it created.
    base::Status st = make(createDevice, adapter, output, m);
    if (!st) close();
    return st;
  }

  base::Status grab(const image::RGBA*& img) override {
    // Set first so that on a timeout or failure the caller still sees the last good image, or null
    // before the first one.
    img = has_ ? &img_ : nullptr;
    DXGI_OUTDUPL_FRAME_INFO info{};
    IDXGIResource* res = nullptr;
    // A timeout of 0 polls without waiting.
    HRESULT hr = dup_->AcquireNextFrame(0, &info, &res);
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) return base::Fail(errNoChange);
    if (FAILED(hr)) return base::Fail("AcquireNextFrame failed");
    base::Status st = copyFrame(info, res);
    release(res);
    // Follows every successful AcquireNextFrame, whether or not the copy worked.
    dup_->ReleaseFrame();
    if (st) img = &img_;
    return st;
  }

 private:
  base::Status make(CreateDeviceFn createDevice, IDXGIAdapter1* adapter, IDXGIOutput* output,
                    const Monitor& m) {
    D3D_FEATURE_LEVEL level{};
    // DXGI requires the UNKNOWN driver type when an explicit adapter is passed.
    HRESULT hr = createDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                              nullptr, 0, D3D11_SDK_VERSION, &device_, &level, &ctx_);
    if (FAILED(hr) || !device_) return base::Fail("D3D11CreateDevice failed");
    IDXGIOutput1* out1 = nullptr;
    if (FAILED(output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(&out1))))
      return base::Fail("IDXGIOutput1 not available (Windows 7?)");
    hr = out1->DuplicateOutput(device_, &dup_);
    release(out1);
    if (FAILED(hr) || !dup_)
      return base::Fail(
          "DuplicateOutput refused (remote desktop session, secure desktop, or too many duplications)");
    DXGI_OUTDUPL_DESC desc{};
    dup_->GetDesc(&desc);
    if (desc.Rotation != DXGI_MODE_ROTATION_UNSPECIFIED && desc.Rotation != DXGI_MODE_ROTATION_IDENTITY)
      return base::Fail("rotated screen: using GDI");
    w_ = int(desc.ModeDesc.Width);
    h_ = int(desc.ModeDesc.Height);
    // A size match lets the copy fill exactly the monitor's rectangle.
    if (w_ != m.W || h_ != m.H) return base::Fail("duplication size differs from the monitor");
    D3D11_TEXTURE2D_DESC td{};
    td.Width = UINT(w_);
    td.Height = UINT(h_);
    td.MipLevels = 1;
    td.ArraySize = 1;
    td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    td.SampleDesc.Count = 1;
    // The GPU frame can't be read directly, so it is copied into this CPU-readable texture and
    // mapped there.
    td.Usage = D3D11_USAGE_STAGING;
    td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (FAILED(device_->CreateTexture2D(&td, nullptr, &staging_)))
      return base::Fail("CreateTexture2D failed");
    mon_ = m;
    return {};
  }

  base::Status copyFrame(const DXGI_OUTDUPL_FRAME_INFO& info, IDXGIResource* res) {
    // A present time of 0 means no new desktop image. Before the first image (has_ false), the
    // frame is copied anyway so there is something to return.
    if (info.LastPresentTime.QuadPart == 0 && has_) return base::Fail(errNoChange);  // only the pointer moved
    ID3D11Texture2D* tex = nullptr;
    if (FAILED(res->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&tex))))
      return base::Fail("frame is not a texture");
    ctx_->CopyResource(staging_, tex);
    release(tex);
    D3D11_MAPPED_SUBRESOURCE map{};
    if (FAILED(ctx_->Map(staging_, 0, D3D11_MAP_READ, 0, &map)) || !map.pData)
      return base::Fail("Map failed");
    // The frame's bounds are the monitor's rectangle, e.g. a 1280×1024 monitor at (1920, 0) spans
    // 1920,0 to 3200,1024.
    img_.Reset(image::MakeRect(mon_.X, mon_.Y, mon_.X + w_, mon_.Y + h_));
    auto* src = static_cast<const std::uint8_t*>(map.pData);
    std::size_t row = std::size_t(w_) * 4;
    // With a tight pitch, one call converts the whole image and can split it over threads;
    // otherwise each row is converted alone, skipping the padding.
    if (map.RowPitch == row) {
      SwapBGRA(std::span(img_.Data(), row * h_), std::span(src, row * h_));
    } else {
      for (int y = 0; y < h_; y++) {
        SwapBGRA(std::span(img_.Data() + y * row, row), std::span(src + std::size_t(y) * map.RowPitch, row));
      }
    }
    ctx_->Unmap(staging_, 0);
    // From now on, frames that only move the pointer are reported as errNoChange.
    has_ = true;
    return {};
  }

  // Dependents are released before the device that created them.
  void close() {
    release(staging_);
    release(dup_);
    release(ctx_);
    release(device_);
  }

  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* ctx_ = nullptr;
  IDXGIOutputDuplication* dup_ = nullptr;
  ID3D11Texture2D* staging_ = nullptr;
  int w_ = 0, h_ = 0;
  Monitor mon_;
  image::RGBA img_;
  bool has_ = false;
};

// An output matches only when it is attached and its desktop rectangle equals the monitor's
// exactly.
bool outputShows(IDXGIOutput* out, const Monitor& m) {
  DXGI_OUTPUT_DESC d{};
  if (FAILED(out->GetDesc(&d)) || !d.AttachedToDesktop) return false;
  const RECT& r = d.DesktopCoordinates;
  return r.left == m.X && r.top == m.Y && r.right - r.left == m.W && r.bottom - r.top == m.H;
}

}  // namespace

base::Result<std::unique_ptr<dupl>> newDupl(const Monitor& m) {
  // Bound once per process; a failed binding is cached too, so DXGI stays unavailable.
  static const auto createFactory = bind<CreateFactoryFn>(L"dxgi.dll", "CreateDXGIFactory1");
  static const auto createDevice = bind<CreateDeviceFn>(L"d3d11.dll", "D3D11CreateDevice");
  if (!createFactory || !createDevice) return base::Fail("DXGI not available");
  IDXGIFactory1* factory = nullptr;
  if (FAILED(createFactory(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory))))
    return base::Fail("CreateDXGIFactory1 failed");
  IDXGIAdapter1* adapter = nullptr;
  // The first matching output of any adapter is used, and searching stops there.
  for (UINT a = 0; factory->EnumAdapters1(a, &adapter) == S_OK; a++) {
    IDXGIOutput* out = nullptr;
    for (UINT o = 0; adapter->EnumOutputs(o, &out) == S_OK; o++) {
      if (outputShows(out, m)) {
        auto d = std::make_unique<dxgiDupl>();
        base::Status st = d->open(createDevice, adapter, out, m);
        // The duplication keeps its own device and duplication interfaces, so the enumeration
        // objects can go.
        release(out);
        release(adapter);
        release(factory);
        // A failed open is returned without trying further outputs.
        if (!st) return std::unexpected(st.error());
        return std::unique_ptr<dupl>(std::move(d));
      }
      release(out);
    }
    release(adapter);
  }
  release(factory);
  return base::Fail("no DXGI output for this monitor");
}

}  // namespace tovc::capture

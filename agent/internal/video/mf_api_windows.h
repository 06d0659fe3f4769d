// The system functions the Media Foundation encoder binds by name at first
// use, and the state of one encoder thread.
#pragma once

#include <windows.h>
// windows.h first
#include <codecapi.h>
#include <mfapi.h>
#include <mfidl.h>

#include "video/mf_windows.h"

namespace tovc::video {

struct mfApi {
  HRESULT(WINAPI* CoInitializeEx)(void*, DWORD) = nullptr;
  void(WINAPI* CoUninitialize)() = nullptr;
  HRESULT(WINAPI* CoCreateInstance)(REFCLSID, IUnknown*, DWORD, REFIID, void**) = nullptr;
  void(WINAPI* CoTaskMemFree)(void*) = nullptr;
  HRESULT(WINAPI* MFStartup)(ULONG, DWORD) = nullptr;
  HRESULT(WINAPI* MFShutdown)() = nullptr;
  HRESULT(WINAPI* MFCreateMediaType)(IMFMediaType**) = nullptr;
  HRESULT(WINAPI* MFCreateSample)(IMFSample**) = nullptr;
  HRESULT(WINAPI* MFCreateMemoryBuffer)(DWORD, IMFMediaBuffer**) = nullptr;
  HRESULT(WINAPI* MFTEnumEx)
  (GUID, UINT32, const MFT_REGISTER_TYPE_INFO*, const MFT_REGISTER_TYPE_INFO*, IMFActivate***,
   UINT32*) = nullptr;

  template <class Fn>
  static void bind(HMODULE m, const char* name, Fn& fn) {
    fn = m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
  }
  bool mfplat() const {
    return MFStartup && MFShutdown && MFCreateMediaType && MFCreateSample && MFCreateMemoryBuffer;
  }
};

const mfApi& api();

// What the encoder thread holds; touched on that thread only.
struct mfEncoder::session {
  IMFTransform* tf = nullptr;
  IMFMediaEventGenerator* events = nullptr;  // only for an asynchronous transform
  ICodecAPI* codec = nullptr;
  std::vector<std::uint8_t> seq;
  MFT_OUTPUT_STREAM_INFO info{};
  std::vector<std::uint8_t> nv12;
  LONGLONG duration = 0;

  void setUI4(const GUID& api, UINT32 value);
  // Releases everything in reverse order of set-up.
  void close();
};

}  // namespace tovc::video

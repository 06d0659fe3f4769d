// The configuration of one session: build settings, the platform's abilities
// and the front end's callbacks. Start-up builds one; every session run gets
// its own copy. An absent ability (empty pointer or function) is one this
// agent does not offer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "capture/capture.h"
#include "control/interfaces.h"
#include "frontend/consent/consent.h"
#include "grant/grant.h"
#include "input/input.h"
#include "session/platform.h"
#include "session/transport.h"
#include "session/ui.h"
#include "video/video.h"
#include "wsclient/wsclient.h"

namespace tovc::session {

using NewVideoFunc = std::function<base::Result<std::unique_ptr<video::Encoder>>(video::Options)>;

struct Config {
  std::string BrokerURL;
  std::string Code;    // 6-digit join code; empty when joining by ticket
  std::string Ticket;  // 43-character join ticket; empty when joining by code
  std::string Version;
  std::string OS;
  std::string OSVersion;  // "major.minor.build", or empty when unknown
  grant::Keys TrustedKeys;
  std::shared_ptr<consent::Asker> Consent;
  std::shared_ptr<capture::Source> Source;
  NewTransportFunc NewTransport;
  NewVideoFunc NewVideo;
  std::shared_ptr<UI> Notify;
  int FPS = 0;  // highest frame rate; below 1 means 30
  std::shared_ptr<input::Injector> Input;
  std::shared_ptr<control::Laser> Laser;
  std::shared_ptr<control::Clipboard> Clipboard;
  std::shared_ptr<control::Tools> Tools;
  control::ShellFactory Shell;
  std::string FilesDir;  // empty disables file transfer
  session::Platform Platform;
  bool Elevated = false;
  bool Resume = false;  // started with a valid resume ticket
  std::shared_ptr<const wsclient::TLSConfig> TLS;
  std::function<std::chrono::system_clock::time_point()> Now;  // absent: the system clock

  // The permissions this configuration can serve, in offer order.
  std::vector<std::string> supported() const;
};

}  // namespace tovc::session

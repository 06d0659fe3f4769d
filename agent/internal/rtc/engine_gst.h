// The engine on webrtcbin (engine_gst.cpp; its callbacks in
// engine_gst_events.cpp). Threads: the transport's callers, webrtcbin's own
// task thread and streaming threads (callbacks), and one GLib main loop per
// engine for work that must not run inside a callback (the offer, closing
// channels the console opened, bus messages, the silent-peer watch).
#pragma once

#define GST_USE_UNSTABLE_API

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "rtc/certificate.h"
#include "rtc/engine.h"
#include "rtc/events.h"
#include "rtc/gstloop.h"
#include "rtc/gstpeek.h"
#include "rtc/silence.h"

namespace tovc::rtc {

// One of our data channels; handed to its signal handlers as user data.
struct GstChannel {
  PeerEvents* ev;
  std::size_t index;
  GstWebRTCDataChannel* ch;  // owned reference
  ~GstChannel();
};

class GstEngine final : public Engine {
 public:
  // `certs` gives the DTLS certificate; without it the stack makes its own.
  GstEngine(std::shared_ptr<PeerEvents> ev, std::chrono::milliseconds silentLimit,
            std::shared_ptr<CertificateMaker> certs)
      : ev_(std::move(ev)), certs_(std::move(certs)), silence_(silentLimit) {}
  ~GstEngine() override;

  base::Status Prepare(const base::Ctx& ctx, std::uint32_t ssrc) override;
  base::Result<std::string> Open(const base::Ctx& ctx, const std::vector<session::ICEServer>& servers,
                                 std::uint32_t ssrc) override;
  bool HasTrack() override { return video_ != nullptr; }
  base::Status Apply(const std::string& answer) override;
  base::Status AddRemote(const Negotiation::Remote& c) override;
  base::Status Send(std::size_t channel, std::span<const std::uint8_t> data, bool text) override;
  std::uint64_t Buffered(std::size_t channel) override;
  // Until the connection is up appsrc's packets go nowhere.
  bool VideoReady() override { return true; }
  base::Status SendVideo(const std::vector<base::Bytes>& packets) override;
  void Close() override;

 private:
  base::Status build(const base::Ctx& ctx);
  base::Status useCertificate(const base::Ctx& ctx);
  void setServers(const std::vector<session::ICEServer>& servers);
  void watch();
  void addVideo(std::uint32_t ssrc);
  base::Status addChannels();
  base::Result<std::string> createOffer(const base::Ctx& ctx);
  void closeChannels();

  // Stack callbacks: they only reach the events, or post to the loop.
  static void onDeepElement(GstBin*, GstBin*, GstElement* el, gpointer self);
  static void onIceCandidate(GstElement*, guint mline, gchar* cand, gpointer self);
  static void onGatheringState(GObject* webrtc, GParamSpec*, gpointer self);
  static void onConnectionState(GObject* webrtc, GParamSpec*, gpointer self);
  static void onRemoteChannel(GstElement*, GstWebRTCDataChannel* ch, gpointer self);
  static void onMessageData(GstWebRTCDataChannel*, GBytes* data, gpointer chan);
  static void onMessageString(GstWebRTCDataChannel*, gchar* text, gpointer chan);
  static void onOpen(GstWebRTCDataChannel*, gpointer chan);
  static void onBufferedLow(GstWebRTCDataChannel*, gpointer chan);
  static GstPadProbeReturn onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer self);
  static gboolean onBusMessage(GstBus*, GstMessage* msg, gpointer self);
  static gboolean onSilenceCheck(gpointer self);
  void checkSilence();

  const std::shared_ptr<PeerEvents> ev_;
  const std::shared_ptr<CertificateMaker> certs_;
  std::string pem_;  // the certificate and its key, for the DTLS decoders; wiped at the end
  std::string fingerprint_;
  // The offer Prepare made, which Open sets and sends.
  bool prepared_ = false;
  std::string offer_;

  // Set by Open. The pipeline goes with Close; webrtcbin, the video source
  // and the channels, which the transport's calls use, stay referenced
  // until destruction.
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  GstElement* video_ = nullptr;  // the appsrc, when a track was made
  std::vector<std::unique_ptr<GstChannel>> chans_;
  GSource* busWatch_ = nullptr;
  GSource* silenceCheck_ = nullptr;
  MainLoop loop_;

  // The silent-peer watch: armed once connected, then run on the loop
  // thread only (and cleared by Close once that thread has ended).
  std::atomic<bool> connected_{false};
  SilenceWatch silence_;
  std::vector<IceComponent> ice_;
};

}  // namespace tovc::rtc

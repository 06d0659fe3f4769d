/*
 * Webrtcbin's callbacks for GstEngine, run on its task and streaming threads. Each one casts its
 * user data back to the engine or to a GstChannel, then forwards to PeerEvents or posts work to
 * the engine's MainLoop. Failures end up closing the done signal: connection failure, a bus error
 * or a silent peer.
 */
#include <cstring>

#include "rtc/engine_gst.h"

namespace tovc::rtc {

// The candidate may arrive null or as an SDP line with "a=" in front; both are reduced to bare
// text. An empty result counts as the end of gathering.
void GstEngine::onIceCandidate(GstElement*, guint mline, gchar* cand, gpointer self) {
  auto* t = static_cast<GstEngine*>(self);
  std::string_view text = cand ? cand : "";
  if (text.starts_with("a=")) text.remove_prefix(2);
  if (text.empty()) {
    t->ev_->EndGathering();
    return;
  }
  t->ev_->Candidate(t->ev_->neg.Local(std::string(text), mline));
}

void GstEngine::onGatheringState(GObject* webrtc, GParamSpec*, gpointer self) {
  GstWebRTCICEGatheringState state;
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) static_cast<GstEngine*>(self)->ev_->EndGathering();
}

void GstEngine::onConnectionState(GObject* webrtc, GParamSpec*, gpointer self) {
  GstWebRTCPeerConnectionState state;
  g_object_get(webrtc, "connection-state", &state, nullptr);
  auto* t = static_cast<GstEngine*>(self);
  // Setting this flag arms checkSilence, which returns at once until the connection has first
  // connected.
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) t->connected_ = true;
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED || state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED) {
    t->ev_->done->Close();
  }
}

// The console opens no channels of its own; any it opens is closed at once.
void GstEngine::onRemoteChannel(GstElement*, GstWebRTCDataChannel* ch, gpointer self) {
  // The close runs on the loop thread rather than inside webrtcbin's callback. The extra reference
  // keeps the channel alive until that posted work has closed it and dropped the reference.
  static_cast<GstEngine*>(self)->loop_.Post([held = static_cast<GstWebRTCDataChannel*>(g_object_ref(ch))] {
    gst_webrtc_data_channel_close(held);
    g_object_unref(held);
  });
}

void GstEngine::onMessageData(GstWebRTCDataChannel*, GBytes* data, gpointer chan) {
  auto* c = static_cast<GstChannel*>(chan);
  gsize size = 0;
  const void* p = data ? g_bytes_get_data(data, &size) : nullptr;
  c->ev->Deliver(c->index, static_cast<const std::uint8_t*>(p), p ? size : 0, false);
}

void GstEngine::onMessageString(GstWebRTCDataChannel*, gchar* text, gpointer chan) {
  auto* c = static_cast<GstChannel*>(chan);
  // Text is NUL-terminated and the terminator is not counted, so "hi" delivers 2 bytes marked as
  // text.
  std::size_t size = text ? std::strlen(text) : 0;
  c->ev->Deliver(c->index, reinterpret_cast<const std::uint8_t*>(text), size, true);
}

void GstEngine::onOpen(GstWebRTCDataChannel*, gpointer chan) {
  auto* c = static_cast<GstChannel*>(chan);
  c->ev->Opened(c->index);
}

void GstEngine::onBufferedLow(GstWebRTCDataChannel*, gpointer chan) {
  auto* c = static_cast<GstChannel*>(chan);
  c->ev->Drained(c->index);
}

GstPadProbeReturn GstEngine::onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer self) {
  auto* t = static_cast<GstEngine*>(self);
  const GstStructure* s = gst_event_get_structure(GST_PAD_PROBE_INFO_EVENT(info));
  if (!s) return GST_PAD_PROBE_OK;
  // Every upstream event still returns OK, so it carries on past the probe; only these two named
  // events are looked at.
  if (gst_structure_has_name(s, "GstForceKeyUnit")) {
    t->ev_->keyReq->TryPush({});
  } else if (gst_structure_has_name(s, "RTPTWCCPackets")) {
    t->ev_->Feedback(TwccPackets(s));
  }
  return GST_PAD_PROBE_OK;
}

gboolean GstEngine::onBusMessage(GstBus*, GstMessage* msg, gpointer self) {
  // Only error messages end the session; returning CONTINUE keeps the bus watch attached.
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) static_cast<GstEngine*>(self)->ev_->done->Close();
  return G_SOURCE_CONTINUE;
}

gboolean GstEngine::onSilenceCheck(gpointer self) {
  static_cast<GstEngine*>(self)->checkSilence();
  return G_SOURCE_CONTINUE;
}

// libnice keeps a selected pair "connected" for ever once the peer's packets
// stop, so the connection is ended here instead. Until the sockets can be
// seen, nothing is judged.
void GstEngine::checkSilence() {
  if (!connected_) return;
  // The ICE components are fetched once and then cached. While none are found yet, the lookup is
  // retried on each check.
  if (ice_.empty()) ice_ = IceComponents(webrtc_);
  auto marks = ReceiveMarks(ice_);
  // No receive marks means the sockets cannot be seen, so the peer is not judged on this check.
  if (!marks.empty() && silence_.Silent(base::Clock::now(), std::move(marks))) ev_->done->Close();
}

}  // namespace tovc::rtc

#include "rtc/engine_gst.h"

#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>

#include <mutex>
#include <thread>

#include "rtc/answer.h"
#include "rtc/gstpromise.h"
#include "rtc/localaddr.h"
#include "rtc/peer.h"
#include "rtc/rtc.h"
#include "rtc/servers.h"

namespace tovc::rtc {
namespace {

using namespace std::chrono_literals;
using base::Fail;
using base::Result;
using base::Status;

// The first offer also makes the DTLS certificate (a new 2048-bit RSA key)
// and loads the ICE, DTLS, SRTP and SCTP plugins. On a busy PC that takes
// far longer than the other steps (making such a key alone took 6-11 s on a
// loaded 2-core machine; the whole offer 25 s under sanitizers). The limit
// is only for a webrtcbin that never answers.
constexpr auto offerTimeout = 90s;
// Closing a channel takes a stream reset each way; a console still busy
// sending on one (a file) answers late, over a second at times.
constexpr auto channelCloseWait = 3s;
constexpr guint silenceCheckMs = 500;

std::string videoCaps(std::uint32_t ssrc) {
  return "application/x-rtp,media=video,encoding-name=H264,payload=" + std::to_string(videoPT) +
         ",clock-rate=90000,packetization-mode=(string)1,profile-level-id=(string)42e028,"
         "level-asymmetry-allowed=(string)1,rtcp-fb-nack=(boolean)true,rtcp-fb-nack-pli=(boolean)true,"
         "rtcp-fb-transport-cc=(boolean)true,rtcp-fb-ccm-fir=(boolean)false,ssrc=(uint)" +
         std::to_string(ssrc) + ",extmap-" + std::to_string(twccExtID) + "=(string)" + twccURI + ",extmap-" +
         std::to_string(playoutDelayExtID) + "=(string)" + playoutDelayURI;
}

void unrefObject(gpointer p) {
  if (p) g_object_unref(p);
}

GstWebRTCDataChannelState readyState(GstWebRTCDataChannel* ch) {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(ch, "ready-state", &state, nullptr);
  return state;
}

// Sets our offer as local description, or the console's answer as remote
// one.
Status describe(GstElement* webrtc, GstWebRTCSDPType type, const std::string& text, const base::Ctx& ctx) {
  const bool offer = type == GST_WEBRTC_SDP_TYPE_OFFER;
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(text.c_str(), &sdp) != GST_SDP_OK) {
    if (sdp) gst_sdp_message_free(sdp);
    return Fail(offer ? "create offer: unreadable offer" : "invalid answer");
  }
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, sdp);
  PromiseWaiter set;
  g_signal_emit_by_name(webrtc, offer ? "set-local-description" : "set-remote-description", desc, set.get());
  gst_webrtc_session_description_free(desc);
  if (auto r = set.wait(offer ? "set local description" : "set remote description", ctx); !r) {
    return Fail(r.error());
  }
  return {};
}

// webrtcbin names a certificate it was given by the hash of its whole PEM
// text, the key's included; the offer names the certificate itself.
std::string withFingerprint(std::string sdp, const std::string& fingerprint) {
  const std::string attr = "a=fingerprint:";
  for (auto at = sdp.find(attr); at != std::string::npos; at = sdp.find(attr, at + 1)) {
    auto end = sdp.find_first_of("\r\n", at);
    sdp.replace(at, end - at, attr + "sha-256 " + fingerprint);
  }
  return sdp;
}

}  // namespace

GstChannel::~GstChannel() { unrefObject(ch); }

GstEngine::~GstEngine() {
  Close();
  chans_.clear();
  unrefObject(video_);
  unrefObject(webrtc_);
  Wipe(pem_);
}

// --- Open ----------------------------------------------------------------

// Everything up to the offer, which is made but not set: gathering starts
// only with the local description, in Open, once the servers are known.
Status GstEngine::Prepare(const base::Ctx& ctx, std::uint32_t ssrc) {
  if (prepared_) return {};
  static std::once_flag gstInit;
  std::call_once(gstInit, [] { gst_init(nullptr, nullptr); });
  loop_.Start();
  if (auto st = build(ctx); !st) return st;
  addVideo(ssrc);
  // Channels made before PLAYING are all in the first offer.
  if (gst_element_set_state(pipeline_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    return Fail("could not start webrtcbin");
  }
  if (auto st = addChannels(); !st) return Fail(st.error());
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return Fail("could not start webrtcbin");
  }
  auto offer = createOffer(ctx);
  if (!offer) return Fail(offer.error());
  offer_ = std::move(*offer);
  prepared_ = true;
  return {};
}

// Sets the offer as local description; returns it as the console gets it.
Result<std::string> GstEngine::Open(const base::Ctx& ctx, const std::vector<session::ICEServer>& servers,
                                    std::uint32_t ssrc) {
  if (!prepared_) {
    if (auto st = Prepare(ctx, ssrc); !st) return Fail(st.error());
  }
  setServers(servers);
  auto sent = ev_->neg.Offered(offer_);
  if (!sent) return Fail(sent.error());
  if (auto st = describe(webrtc_, GST_WEBRTC_SDP_TYPE_OFFER, offer_, ctx); !st) return Fail(st.error());
  return sent;
}

Status GstEngine::build(const base::Ctx& ctx) {
  pipeline_ = gst_pipeline_new(nullptr);
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline_ || !webrtc) {
    unrefObject(webrtc);
    return Fail("webrtcbin is not available");
  }
  gst_bin_add(GST_BIN(pipeline_), webrtc);
  webrtc_ = GST_ELEMENT(gst_object_ref(webrtc));
  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (auto st = useCertificate(ctx); !st) return st;
  if (!HasRoutableAddress()) {
    GObject* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    gboolean ok = FALSE;
    if (ice) g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &ok);
    unrefObject(ice);
  }
  watch();
  return {};
}

void GstEngine::setServers(const std::vector<session::ICEServer>& servers) {
  bool haveStun = false;
  for (const auto& s : servers) {
    for (const auto& url : s.URLs) {
      auto uri = StackServerURI(url, s);
      if (!uri) continue;
      if (uri->starts_with("stun://")) {
        if (!haveStun) g_object_set(webrtc_, "stun-server", uri->c_str(), nullptr);
        haveStun = true;
      } else {
        gboolean ok = FALSE;
        g_signal_emit_by_name(webrtc_, "add-turn-server", uri->c_str(), &ok);
      }
    }
  }
}

void GstEngine::watch() {
  g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(onIceCandidate), this);
  g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(onGatheringState), this);
  g_signal_connect(webrtc_, "notify::connection-state", G_CALLBACK(onConnectionState), this);
  g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(onRemoteChannel), this);

  GstBus* bus = gst_element_get_bus(pipeline_);
  busWatch_ = gst_bus_create_watch(bus);
  gst_object_unref(bus);
  g_source_set_callback(busWatch_, G_SOURCE_FUNC(onBusMessage), this, nullptr);
  g_source_attach(busWatch_, loop_.Context());
  silenceCheck_ = g_timeout_source_new(silenceCheckMs);
  g_source_set_callback(silenceCheck_, onSilenceCheck, this, nullptr);
  g_source_attach(silenceCheck_, loop_.Context());
}

// A track that cannot be made leaves the transport without video.
void GstEngine::addVideo(std::uint32_t ssrc) {
  GstCaps* caps = gst_caps_from_string(videoCaps(ssrc).c_str());
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc_), "sink_%u");
  if (!caps || !src || !templ) {
    if (caps) gst_caps_unref(caps);
    unrefObject(src);
    return;
  }
  g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", TRUE, nullptr);
  gst_bin_add(GST_BIN(pipeline_), src);
  GstPad* sink = gst_element_request_pad(webrtc_, templ, nullptr, caps);
  GstPad* srcPad = gst_element_get_static_pad(src, "src");
  bool linked = sink && gst_pad_link(srcPad, sink) == GST_PAD_LINK_OK;
  GstWebRTCRTPTransceiver* tr = nullptr;
  if (linked) g_object_get(sink, "transceiver", &tr, nullptr);
  if (tr) {
    g_object_set(tr, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "do-nack", TRUE,
                 "codec-preferences", caps, nullptr);
    gst_pad_add_probe(srcPad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onUpstreamEvent, this, nullptr);
    video_ = GST_ELEMENT(gst_object_ref(src));
    g_object_unref(tr);
  } else {
    gst_bin_remove(GST_BIN(pipeline_), src);
  }
  gst_object_unref(srcPad);
  if (sink) gst_object_unref(sink);
  gst_caps_unref(caps);
}

Status GstEngine::addChannels() {
  for (std::size_t i = 0; i < channelCount; ++i) {
    const ChannelSpec& def = channelSpecs[i];
    GstStructure* opts = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, def.ordered, nullptr);
    if (def.unreliable) gst_structure_set(opts, "max-retransmits", G_TYPE_INT, 0, nullptr);
    if (def.bulk) {
      gst_structure_set(opts, "priority", GST_TYPE_WEBRTC_PRIORITY_TYPE, GST_WEBRTC_PRIORITY_TYPE_VERY_LOW,
                        nullptr);
    }
    GstWebRTCDataChannel* ch = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", def.label, opts, &ch);
    gst_structure_free(opts);
    if (!ch) return Fail(std::string("could not create data channel \"") + def.label + "\"");
    auto* c = chans_.emplace_back(new GstChannel{ev_.get(), i, ch}).get();
    g_object_set(ch, "buffered-amount-low-threshold", guint64{channelLowMark}, nullptr);
    g_signal_connect(ch, "on-buffered-amount-low", G_CALLBACK(onBufferedLow), c);
    g_signal_connect(ch, "on-open", G_CALLBACK(onOpen), c);
    g_signal_connect(ch, "on-message-data", G_CALLBACK(onMessageData), c);
    g_signal_connect(ch, "on-message-string", G_CALLBACK(onMessageString), c);
  }
  return {};
}

// Every DTLS transport webrtcbin makes takes the run's certificate instead of
// the stack's own (a 2048-bit RSA key). Without a maker, or when it could
// not make one, the stack's stays.
Status GstEngine::useCertificate(const base::Ctx& ctx) {
  if (!certs_) return {};
  auto cert = certs_->Get(ctx);
  if (!cert) return ctx->Done() ? Fail(cert.error()) : Status{};
  pem_ = (*cert)->certPEM + (*cert)->keyPEM;
  fingerprint_ = (*cert)->fingerprint;
  g_signal_connect(webrtc_, "deep-element-added", G_CALLBACK(onDeepElement), this);
  return {};
}

// A transport's decoder is added with its connection not yet taken by the
// encoder, and before the offer reads the fingerprint: the certificate set
// here is the one both use and the offer names.
void GstEngine::onDeepElement(GstBin*, GstBin*, GstElement* el, gpointer self) {
  GstElementFactory* f = gst_element_get_factory(el);
  const std::string_view name = f ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)) : "";
  if (name == "dtlssrtpdec") g_object_set(el, "pem", static_cast<GstEngine*>(self)->pem_.c_str(), nullptr);
}

// Makes the offer on the loop (an offer made while webrtcbin is still
// announcing negotiation can lack the data section); returns its text.
Result<std::string> GstEngine::createOffer(const base::Ctx& ctx) {
  PromiseWaiter created;
  loop_.Post([webrtc = webrtc_, promise = gst_promise_ref(created.get())] {
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
    gst_promise_unref(promise);
  });
  auto reply = created.wait("create offer", ctx, offerTimeout);
  if (!reply) return Fail(reply.error());
  GstWebRTCSessionDescription* made = nullptr;
  if (!*reply || !gst_structure_get(*reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &made, nullptr)) {
    return Fail("create offer: no offer");
  }
  gchar* raw = gst_sdp_message_as_text(made->sdp);
  gst_webrtc_session_description_free(made);
  std::string text = WithMaxMessageSize(raw, maxMessageSize);
  g_free(raw);
  return pem_.empty() ? text : withFingerprint(std::move(text), fingerprint_);
}

// --- Close ---------------------------------------------------------------

void GstEngine::Close() {
  if (pipeline_) {
    closeChannels();
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (webrtc_) g_signal_handlers_disconnect_by_data(webrtc_, this);
    for (auto& c : chans_) g_signal_handlers_disconnect_by_data(c->ch, c.get());
    for (GSource* source : {busWatch_, silenceCheck_}) {
      if (!source) continue;
      g_source_destroy(source);
      g_source_unref(source);
    }
    busWatch_ = silenceCheck_ = nullptr;
    unrefObject(pipeline_);
    pipeline_ = nullptr;
  }
  loop_.Stop();
  ice_.clear();
}

// Tells the console the channels are gone instead of letting it time out;
// the resets go out from webrtcbin's thread, so give them a moment. Only
// open channels have a console end that answers.
void GstEngine::closeChannels() {
  std::vector<GstWebRTCDataChannel*> closing;
  for (auto& c : chans_) {
    if (readyState(c->ch) == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) closing.push_back(c->ch);
    gst_webrtc_data_channel_close(c->ch);
  }
  auto until = std::chrono::steady_clock::now() + channelCloseWait;
  for (auto* ch : closing) {
    while (readyState(ch) != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
  }
}

// --- operations ----------------------------------------------------------

Status GstEngine::Apply(const std::string& answer) {
  return describe(webrtc_, GST_WEBRTC_SDP_TYPE_ANSWER, answer, base::Background());
}

// Only queues work for webrtcbin's own thread.
Status GstEngine::AddRemote(const Negotiation::Remote& c) {
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(c.line), c.text.c_str());
  return {};
}

Status GstEngine::Send(std::size_t channel, std::span<const std::uint8_t> data, bool text) {
  GstWebRTCDataChannel* ch = chans_[channel]->ch;
  GError* err = nullptr;
  gboolean ok;
  if (text) {
    std::string s(data.begin(), data.end());
    ok = gst_webrtc_data_channel_send_string_full(ch, s.c_str(), &err);
  } else {
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    ok = gst_webrtc_data_channel_send_data_full(ch, bytes, &err);
    g_bytes_unref(bytes);
  }
  if (ok) return {};
  std::string msg = GErrorText(err);
  g_clear_error(&err);
  return Fail(msg);
}

std::uint64_t GstEngine::Buffered(std::size_t channel) {
  guint64 n = 0;
  g_object_get(chans_[channel]->ch, "buffered-amount", &n, nullptr);
  return n;
}

Status GstEngine::SendVideo(const std::vector<base::Bytes>& packets) {
  GstBufferList* list = gst_buffer_list_new_sized(static_cast<guint>(packets.size()));
  for (const auto& pkt : packets) gst_buffer_list_add(list, gst_buffer_new_memdup(pkt.data(), pkt.size()));
  GstFlowReturn flow = gst_app_src_push_buffer_list(GST_APP_SRC(video_), list);
  if (flow != GST_FLOW_OK) return Fail(std::string("video send failed: ") + gst_flow_get_name(flow));
  return {};
}

std::shared_ptr<session::Transport> New(std::chrono::milliseconds silentLimit,
                                        std::shared_ptr<CertificateMaker> certs) {
  return std::make_shared<Peer>([silentLimit, certs](std::shared_ptr<PeerEvents> ev) {
    return std::make_unique<GstEngine>(ev, silentLimit, certs);
  });
}

}  // namespace tovc::rtc

// The transport on webrtcbin. Threads: callers (any thread), webrtcbin's own
// task thread and streaming threads (callbacks), and one GLib main loop per
// transport for work that must not run inside a callback (the offer, closing
// channels the console opened, bus messages, the silent-peer watch).
#define GST_USE_UNSTABLE_API
#define GLIB_DISABLE_DEPRECATION_WARNINGS  // rtpsession hands TWCC packets over as a GValueArray

#include <gio/gio.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "rtc/answer.h"
#include "rtc/events.h"
#include "rtc/h264pay.h"
#include "rtc/localaddr.h"
#include "rtc/room.h"
#include "rtc/rtc.h"
#include "rtc/rxmark.h"
#include "rtc/servers.h"
#include "rtc/silence.h"

// libnice's list of a component's sockets (a new reference to each); the
// runtime package that webrtcbin brings has no headers.
extern "C" GPtrArray* nice_agent_get_sockets(void* agent, guint stream_id, guint component_id);

namespace tovc::rtc {
namespace {

using namespace std::chrono_literals;
using base::Fail;
using base::Result;
using base::Status;

constexpr auto promiseTimeout = 10s;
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

std::string gerrorText(const GError* err) { return err && err->message ? err->message : "unknown error"; }

// Waits for a webrtcbin promise from a caller's thread, never forever and
// never past the end of the caller's context.
class PromiseWaiter {
 public:
  PromiseWaiter() : state_(std::make_shared<State>()) {
    auto* held = new std::shared_ptr<State>(state_);
    promise_ = gst_promise_new_with_change_func(
        [](GstPromise*, gpointer d) {
          auto& st = **static_cast<std::shared_ptr<State>*>(d);
          std::lock_guard lock(st.mu);
          st.done = true;
          st.cv.notify_all();
        },
        held, [](gpointer d) { delete static_cast<std::shared_ptr<State>*>(d); });
  }
  ~PromiseWaiter() { gst_promise_unref(promise_); }
  PromiseWaiter(const PromiseWaiter&) = delete;
  PromiseWaiter& operator=(const PromiseWaiter&) = delete;

  GstPromise* get() const { return promise_; }

  // The reply (owned by the promise), or an error for a timeout, the
  // context's end, an interruption or a reply that carries one.
  Result<const GstStructure*> wait(std::string_view what, const base::Ctx& ctx = base::Background(),
                                   std::chrono::seconds limit = promiseTimeout) {
    {
      auto reg = ctx->OnDone([st = state_] {
        std::lock_guard lock(st->mu);
        st->cv.notify_all();
      });
      std::unique_lock lock(state_->mu);
      if (!state_->cv.wait_for(lock, limit, [&] { return state_->done || ctx->Done(); })) {
        lock.unlock();
        gst_promise_interrupt(promise_);
        return Fail(std::string(what) + ": timed out");
      }
      if (!state_->done) {
        lock.unlock();
        gst_promise_interrupt(promise_);
        return Fail(*ctx->Err());
      }
    }
    if (gst_promise_wait(promise_) != GST_PROMISE_RESULT_REPLIED) {
      return Fail(std::string(what) + ": no reply");
    }
    const GstStructure* reply = gst_promise_get_reply(promise_);
    if (reply && gst_structure_has_field(reply, "error")) {
      GError* err = nullptr;
      gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
      std::string text = std::string(what) + ": " + gerrorText(err);
      g_clear_error(&err);
      return Fail(text);
    }
    return reply;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  std::shared_ptr<State> state_;
  GstPromise* promise_;
};

std::optional<PacketFeedback> twccPacket(const GValue* v) {
  if (!GST_VALUE_HOLDS_STRUCTURE(v)) return std::nullopt;
  const GstStructure* s = gst_value_get_structure(v);
  guint64 local = 0, remote = GST_CLOCK_TIME_NONE;
  guint size = 0;
  gboolean lost = FALSE;
  if (!gst_structure_get_uint64(s, "local-ts", &local) || !gst_structure_get_uint(s, "size", &size)) {
    return std::nullopt;
  }
  gst_structure_get_uint64(s, "remote-ts", &remote);
  gst_structure_get_boolean(s, "lost", &lost);
  PacketFeedback p{Nanos(static_cast<std::int64_t>(local)), std::nullopt, size};
  if (!lost && GST_CLOCK_TIME_IS_VALID(remote)) p.ArrivalTime = Nanos(static_cast<std::int64_t>(remote));
  return p;
}

std::vector<PacketFeedback> twccPackets(const GstStructure* s) {
  std::vector<PacketFeedback> out;
  const GValue* v = gst_structure_get_value(s, "packets");
  if (!v) return out;
  auto add = [&](const GValue* e) {
    if (auto p = twccPacket(e)) out.push_back(*p);
  };
  if (G_VALUE_HOLDS(v, G_TYPE_VALUE_ARRAY)) {
    auto* arr = static_cast<GValueArray*>(g_value_get_boxed(v));
    for (guint i = 0; arr && i < arr->n_values; ++i) add(g_value_array_get_nth(arr, i));
  } else if (GST_VALUE_HOLDS_LIST(v)) {
    for (guint i = 0; i < gst_value_list_get_size(v); ++i) add(gst_value_list_get_value(v, i));
  } else if (GST_VALUE_HOLDS_ARRAY(v)) {
    for (guint i = 0; i < gst_value_array_get_size(v); ++i) add(gst_value_array_get_value(v, i));
  }
  return out;
}

// One ICE component of the connection, as webrtcbin's libnice source sees it.
struct IceComponent {
  std::shared_ptr<GObject> agent;
  guint stream;
  guint component;
};

// The components of every libnice source inside webrtcbin.
std::vector<IceComponent> iceComponents(GstElement* webrtc) {
  std::vector<IceComponent> out;
  GstIterator* it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(webrtc), "nicesrc");
  GValue item = G_VALUE_INIT;
  for (bool more = true; more;) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK: {
        GObject* agent = nullptr;
        guint stream = 0, component = 0;
        g_object_get(g_value_get_object(&item), "agent", &agent, "stream", &stream, "component", &component,
                     nullptr);
        if (agent) out.push_back({std::shared_ptr<GObject>(agent, g_object_unref), stream, component});
        g_value_reset(&item);
        break;
      }
      case GST_ITERATOR_RESYNC:
        out.clear();
        gst_iterator_resync(it);
        break;
      default:
        more = false;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return out;
}

// The receive marks of every socket of those components that has one.
std::vector<std::uint64_t> receiveMarks(const std::vector<IceComponent>& components) {
  std::vector<std::uint64_t> marks;
  for (const auto& c : components) {
    GPtrArray* sockets = nice_agent_get_sockets(c.agent.get(), c.stream, c.component);
    for (guint i = 0; sockets && i < sockets->len; ++i) {
      if (auto m = ReceiveMark(g_socket_get_fd(G_SOCKET(g_ptr_array_index(sockets, i))))) marks.push_back(*m);
    }
    if (sockets) g_ptr_array_unref(sockets);
  }
  return marks;
}

class Transport;

// One of our data channels; handed to its signal handlers as user data.
struct Channel {
  Transport* owner;
  std::string label;
  GstWebRTCDataChannel* ch;  // owned reference
  ChannelRoom room;
  ~Channel() { unrefObject(ch); }
};

class Transport final : public session::Transport, public session::BitrateTarget, public session::BulkFlow {
 public:
  explicit Transport(std::chrono::milliseconds silentLimit) : silence_(silentLimit) {}
  ~Transport() override { Close(); }

  Result<std::string> Start(const base::Ctx& ctx, const std::vector<session::ICEServer>& servers,
                            session::OnCandidate onCandidate) override;
  Status SetAnswer(const std::string& sdp) override;
  Status AddCandidate(const session::Candidate& c) override;
  Status Send(std::string_view label, std::span<const std::uint8_t> data, bool text) override;
  Status SendScreen(std::span<const std::uint8_t> chunk) override;
  Status SendVideo(std::span<const std::uint8_t> au, std::chrono::nanoseconds ts) override;
  std::uint64_t Buffered() override;
  std::uint64_t ChannelBuffered(std::string_view label) override;
  bool HasVideo() override;
  std::shared_ptr<session::Signal> KeyframeRequests() override { return ev_.keyReq; }
  std::shared_ptr<session::Signal> ScreenOpen() override { return ev_.open; }
  std::shared_ptr<base::Queue<session::ChannelMsg>> Incoming() override { return ev_.in; }
  std::shared_ptr<session::Signal> Done() override { return ev_.done; }
  Status Close() override;
  int TargetBitrate() override;
  Status WaitChannelRoom(const base::Ctx& ctx, std::string_view label) override;
  int BulkRate() override;

 private:
  // What Start builds and Close tears down.
  struct Peer {
    GstElement* pipeline = nullptr;  // owned; holds webrtcbin and the video source
    GstElement* webrtc = nullptr;
    GstElement* video = nullptr;  // the appsrc, when a track was made
    GSource* busWatch = nullptr;
    GSource* silenceCheck = nullptr;
    std::map<std::string, std::shared_ptr<Channel>, std::less<>> chans;
  };

  void startLoop();
  void stopLoop();
  void post(std::function<void()> fn);
  Status buildPeer(Peer& p, const std::vector<session::ICEServer>& servers);
  void addVideo(Peer& p);
  Status addChannels(Peer& p);
  Result<std::string> negotiate(const base::Ctx& ctx, GstElement* webrtc);
  void teardown(Peer& p);
  std::shared_ptr<Channel> channel(std::string_view label);
  static Status sendOn(const Channel& c, std::span<const std::uint8_t> data, bool text);
  static void addRemote(GstElement* webrtc, const Negotiation::Remote& c);

  // Stack callbacks: they only touch the queues and signals, or post.
  static void onIceCandidate(GstElement*, guint mline, gchar* cand, gpointer self);
  static void onGatheringState(GObject* webrtc, GParamSpec*, gpointer self);
  static void onConnectionState(GObject* webrtc, GParamSpec*, gpointer self);
  static void onRemoteChannel(GstElement*, GstWebRTCDataChannel* ch, gpointer self);
  static void onMessageData(GstWebRTCDataChannel*, GBytes* data, gpointer chan);
  static void onMessageString(GstWebRTCDataChannel*, gchar* text, gpointer chan);
  static void onScreenOpen(GstWebRTCDataChannel*, gpointer self);
  static void onBufferedLow(GstWebRTCDataChannel*, gpointer chan);
  static GstPadProbeReturn onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer self);
  static gboolean onBusMessage(GstBus*, GstMessage* msg, gpointer self);
  static gboolean onSilenceCheck(gpointer self);
  void checkSilence();

  std::mutex lifeMu_;  // serialises Start and Close, which own the loop thread
  std::mutex mu_;      // over peer_, screen_, track_, chans (in peer_)
  std::optional<Peer> peer_;
  std::shared_ptr<Channel> screen_;
  GstElement* track_ = nullptr;  // peer_->video while video is on
  bool started_ = false, closed_ = false;

  PeerEvents ev_;

  // The silent-peer watch: armed once connected, then run on the loop
  // thread only (and cleared by Close once that thread has ended).
  std::atomic<bool> connected_{false};
  SilenceWatch silence_;
  std::vector<IceComponent> ice_;

  // Used only by the one thread that sends video.
  std::optional<H264Payloader> pay_;
  std::uint32_t ssrc_ = std::random_device{}();

  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::jthread loopThread_;
};

// --- main loop ---------------------------------------------------------

void Transport::startLoop() {
  ctx_ = g_main_context_new();
  loop_ = g_main_loop_new(ctx_, FALSE);
  loopThread_ = std::jthread([ctx = ctx_, loop = loop_] {
    g_main_context_push_thread_default(ctx);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(ctx);
  });
}

void Transport::stopLoop() {
  if (!loop_) return;
  // Quitting from inside the loop cannot race with its start.
  post([loop = loop_] { g_main_loop_quit(loop); });
  loopThread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(ctx_);
  loop_ = nullptr;
  ctx_ = nullptr;
}

void Transport::post(std::function<void()> fn) {
  g_main_context_invoke_full(
      ctx_, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// --- Start -------------------------------------------------------------

Result<std::string> Transport::Start(const base::Ctx& ctx, const std::vector<session::ICEServer>& servers,
                                     session::OnCandidate onCandidate) {
  std::lock_guard life(lifeMu_);
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail("closed");
    if (started_) return Fail("already started");
    started_ = true;
  }
  static std::once_flag gstInit;
  std::call_once(gstInit, [] { gst_init(nullptr, nullptr); });
  ev_.SetOnCandidate(std::move(onCandidate));
  startLoop();

  Peer p;
  auto built = buildPeer(p, servers);
  Result<std::string> offer = built ? negotiate(ctx, p.webrtc) : Result<std::string>(Fail(built.error()));
  if (!offer) {
    teardown(p);
    stopLoop();
    ev_.done->Close();
    return offer;
  }
  std::lock_guard lock(mu_);
  screen_ = p.chans.at("screen");
  track_ = p.video;
  ev_.StartEstimate();
  peer_ = std::move(p);
  return offer;
}

Status Transport::buildPeer(Peer& p, const std::vector<session::ICEServer>& servers) {
  p.pipeline = gst_pipeline_new(nullptr);
  p.webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!p.pipeline || !p.webrtc) {
    unrefObject(p.webrtc);
    p.webrtc = nullptr;
    return Fail("webrtcbin is not available");
  }
  gst_bin_add(GST_BIN(p.pipeline), p.webrtc);
  g_object_set(p.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  bool haveStun = false;
  for (const auto& s : servers) {
    for (const auto& url : s.URLs) {
      auto uri = StackServerURI(url, s);
      if (!uri) continue;
      if (uri->starts_with("stun://")) {
        if (!haveStun) g_object_set(p.webrtc, "stun-server", uri->c_str(), nullptr);
        haveStun = true;
      } else {
        gboolean ok = FALSE;
        g_signal_emit_by_name(p.webrtc, "add-turn-server", uri->c_str(), &ok);
      }
    }
  }
  if (!HasRoutableAddress()) {
    GObject* ice = nullptr;
    g_object_get(p.webrtc, "ice-agent", &ice, nullptr);
    gboolean ok = FALSE;
    if (ice) g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &ok);
    unrefObject(ice);
  }
  g_signal_connect(p.webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), this);
  g_signal_connect(p.webrtc, "notify::ice-gathering-state", G_CALLBACK(onGatheringState), this);
  g_signal_connect(p.webrtc, "notify::connection-state", G_CALLBACK(onConnectionState), this);
  g_signal_connect(p.webrtc, "on-data-channel", G_CALLBACK(onRemoteChannel), this);

  GstBus* bus = gst_element_get_bus(p.pipeline);
  p.busWatch = gst_bus_create_watch(bus);
  gst_object_unref(bus);
  g_source_set_callback(p.busWatch, G_SOURCE_FUNC(onBusMessage), this, nullptr);
  g_source_attach(p.busWatch, ctx_);
  p.silenceCheck = g_timeout_source_new(silenceCheckMs);
  g_source_set_callback(p.silenceCheck, onSilenceCheck, this, nullptr);
  g_source_attach(p.silenceCheck, ctx_);

  addVideo(p);
  // Channels made before PLAYING are all in the first offer.
  if (gst_element_set_state(p.pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    return Fail("could not start webrtcbin");
  }
  if (auto st = addChannels(p); !st) return st;
  if (gst_element_set_state(p.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return Fail("could not start webrtcbin");
  }
  return {};
}

// A track that cannot be made leaves the transport without video.
void Transport::addVideo(Peer& p) {
  GstCaps* caps = gst_caps_from_string(videoCaps(ssrc_).c_str());
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(p.webrtc), "sink_%u");
  if (!caps || !src || !templ) {
    if (caps) gst_caps_unref(caps);
    unrefObject(src);
    return;
  }
  g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", TRUE, nullptr);
  gst_bin_add(GST_BIN(p.pipeline), src);
  GstPad* sink = gst_element_request_pad(p.webrtc, templ, nullptr, caps);
  GstPad* srcPad = gst_element_get_static_pad(src, "src");
  bool linked = sink && gst_pad_link(srcPad, sink) == GST_PAD_LINK_OK;
  GstWebRTCRTPTransceiver* tr = nullptr;
  if (linked) g_object_get(sink, "transceiver", &tr, nullptr);
  if (tr) {
    g_object_set(tr, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "do-nack", TRUE,
                 "codec-preferences", caps, nullptr);
    gst_pad_add_probe(srcPad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onUpstreamEvent, this, nullptr);
    p.video = src;
    g_object_unref(tr);
  } else {
    gst_bin_remove(GST_BIN(p.pipeline), src);
  }
  gst_object_unref(srcPad);
  if (sink) gst_object_unref(sink);
  gst_caps_unref(caps);
}

Status Transport::addChannels(Peer& p) {
  for (const ChannelSpec& def : channelSpecs) {
    GstStructure* opts = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, def.ordered, nullptr);
    if (def.unreliable) gst_structure_set(opts, "max-retransmits", G_TYPE_INT, 0, nullptr);
    if (def.bulk) {
      gst_structure_set(opts, "priority", GST_TYPE_WEBRTC_PRIORITY_TYPE, GST_WEBRTC_PRIORITY_TYPE_VERY_LOW,
                        nullptr);
    }
    GstWebRTCDataChannel* ch = nullptr;
    g_signal_emit_by_name(p.webrtc, "create-data-channel", def.label, opts, &ch);
    gst_structure_free(opts);
    if (!ch) return Fail(std::string("could not create data channel \"") + def.label + "\"");
    auto c = std::shared_ptr<Channel>(new Channel{this, def.label, ch, {}});
    g_object_set(ch, "buffered-amount-low-threshold", guint64{channelLowMark}, nullptr);
    g_signal_connect(ch, "on-buffered-amount-low", G_CALLBACK(onBufferedLow), c.get());
    if (c->label == "screen") {
      g_signal_connect(ch, "on-open", G_CALLBACK(onScreenOpen), this);
    } else {
      g_signal_connect(ch, "on-message-data", G_CALLBACK(onMessageData), c.get());
      g_signal_connect(ch, "on-message-string", G_CALLBACK(onMessageString), c.get());
    }
    p.chans.emplace(c->label, std::move(c));
  }
  return {};
}

// Makes the offer on the loop (an offer made while webrtcbin is still
// announcing negotiation can lack the data section), fixes it up and sets it
// as local description; returns the offer as the console gets it.
Result<std::string> Transport::negotiate(const base::Ctx& ctx, GstElement* webrtc) {
  PromiseWaiter created;
  post([webrtc, promise = gst_promise_ref(created.get())] {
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

  auto sent = ev_.neg.Offered(text);
  if (!sent) return Fail(sent.error());
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(text.c_str(), &sdp) != GST_SDP_OK) {
    if (sdp) gst_sdp_message_free(sdp);
    return Fail("create offer: unreadable offer");
  }
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
  PromiseWaiter set;
  g_signal_emit_by_name(webrtc, "set-local-description", desc, set.get());
  gst_webrtc_session_description_free(desc);
  if (auto r = set.wait("set local description", ctx); !r) return Fail(r.error());
  return sent;
}

// --- Close -------------------------------------------------------------

Status Transport::Close() {
  std::lock_guard life(lifeMu_);
  std::optional<Peer> p;
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    p = std::move(peer_);
    peer_.reset();
    screen_.reset();
    track_ = nullptr;
  }
  ev_.StopEstimate();
  if (p) teardown(*p);
  stopLoop();
  ice_.clear();
  ev_.done->Close();
  return {};
}

void Transport::teardown(Peer& p) {
  // Tell the console the channels are gone instead of letting it time out;
  // the resets go out from webrtcbin's thread, so give them a moment. Only
  // open channels have a console end that answers.
  std::vector<GstWebRTCDataChannel*> closing;
  for (auto& [label, c] : p.chans) {
    c->room.Close();
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(c->ch, "ready-state", &state, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) closing.push_back(c->ch);
    gst_webrtc_data_channel_close(c->ch);
  }
  auto until = std::chrono::steady_clock::now() + channelCloseWait;
  for (auto* ch : closing) {
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    for (;;) {
      g_object_get(ch, "ready-state", &state, nullptr);
      if (state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(10ms);
    }
  }
  if (p.pipeline) gst_element_set_state(p.pipeline, GST_STATE_NULL);
  if (p.webrtc) g_signal_handlers_disconnect_by_data(p.webrtc, this);
  for (auto& [label, c] : p.chans) {
    g_signal_handlers_disconnect_by_data(c->ch, this);
    g_signal_handlers_disconnect_by_data(c->ch, c.get());
  }
  p.chans.clear();
  for (GSource* source : {p.busWatch, p.silenceCheck}) {
    if (!source) continue;
    g_source_destroy(source);
    g_source_unref(source);
  }
  unrefObject(p.pipeline);
  p = Peer{};
}

// --- operations --------------------------------------------------------

Status Transport::SetAnswer(const std::string& sdp) {
  std::shared_ptr<GstElement> webrtc;
  {
    std::lock_guard lock(mu_);
    if (!peer_) return Fail(errNotStarted);
    webrtc.reset(GST_ELEMENT(gst_object_ref(peer_->webrtc)), gst_object_unref);
  }
  auto answer = ev_.neg.Prepare(sdp);
  if (!answer) return Fail(answer.error());
  GstSDPMessage* msg = nullptr;
  if (gst_sdp_message_new_from_text(answer->sdp.c_str(), &msg) != GST_SDP_OK) {
    if (msg) gst_sdp_message_free(msg);
    return Fail("invalid answer");
  }
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, msg);
  PromiseWaiter set;
  g_signal_emit_by_name(webrtc.get(), "set-remote-description", desc, set.get());
  gst_webrtc_session_description_free(desc);
  if (auto r = set.wait("set remote description"); !r) return Fail(r.error());
  if (!answer->video) {
    std::lock_guard lock(mu_);
    track_ = nullptr;
  }
  for (const auto& c : ev_.neg.Answered()) addRemote(webrtc.get(), c);
  return {};
}

Status Transport::AddCandidate(const session::Candidate& c) {
  std::shared_ptr<GstElement> webrtc;
  {
    std::lock_guard lock(mu_);
    if (!peer_) return Fail(errNotStarted);
    webrtc.reset(GST_ELEMENT(gst_object_ref(peer_->webrtc)), gst_object_unref);
  }
  auto remote = ev_.neg.Gate(c);
  if (!remote) return Fail(remote.error());
  if (*remote) addRemote(webrtc.get(), **remote);
  return {};
}

// Only queues work for webrtcbin's own thread.
void Transport::addRemote(GstElement* webrtc, const Negotiation::Remote& c) {
  g_signal_emit_by_name(webrtc, "add-ice-candidate", static_cast<guint>(c.line), c.text.c_str());
}

std::shared_ptr<Channel> Transport::channel(std::string_view label) {
  std::lock_guard lock(mu_);
  if (!peer_) return nullptr;
  auto it = peer_->chans.find(label);
  return it == peer_->chans.end() ? nullptr : it->second;
}

Status Transport::sendOn(const Channel& c, std::span<const std::uint8_t> data, bool text) {
  GError* err = nullptr;
  gboolean ok;
  if (text) {
    std::string s(data.begin(), data.end());
    ok = gst_webrtc_data_channel_send_string_full(c.ch, s.c_str(), &err);
  } else {
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    ok = gst_webrtc_data_channel_send_data_full(c.ch, bytes, &err);
    g_bytes_unref(bytes);
  }
  if (ok) return {};
  std::string msg = gerrorText(err);
  g_clear_error(&err);
  return Fail(msg);
}

Status Transport::Send(std::string_view label, std::span<const std::uint8_t> data, bool text) {
  auto c = channel(label);
  if (!c) return Fail(errNoSuchChannel);
  return sendOn(*c, data, text);
}

Status Transport::SendScreen(std::span<const std::uint8_t> chunk) {
  std::shared_ptr<Channel> c;
  {
    std::lock_guard lock(mu_);
    c = screen_;
  }
  if (!c) return Fail(errNotStarted);
  return sendOn(*c, chunk, false);
}

Status Transport::SendVideo(std::span<const std::uint8_t> au, std::chrono::nanoseconds ts) {
  GstElement* src = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!track_) return Fail(errNoVideoTrack);
    src = GST_ELEMENT(gst_object_ref(track_));
  }
  if (!pay_) pay_.emplace(videoPT, ssrc_, twccExtID, playoutDelayExtID);
  auto packets = pay_->Packetize(au, ts);
  GstBufferList* list = gst_buffer_list_new_sized(static_cast<guint>(packets.size()));
  std::size_t bytes = 0;
  for (const auto& pkt : packets) {
    gst_buffer_list_add(list, gst_buffer_new_memdup(pkt.data(), pkt.size()));
    bytes += pkt.size();
  }
  ev_.VideoSent(bytes);
  GstFlowReturn flow = gst_app_src_push_buffer_list(GST_APP_SRC(src), list);
  gst_object_unref(src);
  if (flow != GST_FLOW_OK) return Fail(std::string("video send failed: ") + gst_flow_get_name(flow));
  return {};
}

std::uint64_t Transport::ChannelBuffered(std::string_view label) {
  auto c = channel(label);
  if (!c) return 0;
  guint64 n = 0;
  g_object_get(c->ch, "buffered-amount", &n, nullptr);
  return n;
}

std::uint64_t Transport::Buffered() { return ChannelBuffered("screen"); }

bool Transport::HasVideo() {
  std::lock_guard lock(mu_);
  return track_ != nullptr;
}

int Transport::TargetBitrate() { return ev_.Target(); }

Status Transport::WaitChannelRoom(const base::Ctx& ctx, std::string_view label) {
  auto c = channel(label);
  if (!c) return Fail(errNoSuchChannel);
  return c->room.Wait(ctx, channelLowMark, [&c] {
    guint64 n = 0;
    g_object_get(c->ch, "buffered-amount", &n, nullptr);
    return std::uint64_t{n};
  });
}

int Transport::BulkRate() { return ev_.BulkRate(); }

// --- callbacks ---------------------------------------------------------

void Transport::onIceCandidate(GstElement*, guint mline, gchar* cand, gpointer self) {
  auto* t = static_cast<Transport*>(self);
  std::string_view text = cand ? cand : "";
  if (text.starts_with("a=")) text.remove_prefix(2);
  if (text.empty()) {
    t->ev_.EndGathering();
    return;
  }
  t->ev_.Candidate(t->ev_.neg.Local(std::string(text), mline));
}

void Transport::onGatheringState(GObject* webrtc, GParamSpec*, gpointer self) {
  GstWebRTCICEGatheringState state;
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) static_cast<Transport*>(self)->ev_.EndGathering();
}

void Transport::onConnectionState(GObject* webrtc, GParamSpec*, gpointer self) {
  GstWebRTCPeerConnectionState state;
  g_object_get(webrtc, "connection-state", &state, nullptr);
  auto* t = static_cast<Transport*>(self);
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) t->connected_ = true;
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED || state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED) {
    t->ev_.done->Close();
  }
}

// The console opens no channels of its own; any it opens is closed at once.
void Transport::onRemoteChannel(GstElement*, GstWebRTCDataChannel* ch, gpointer self) {
  auto* t = static_cast<Transport*>(self);
  t->post([held = static_cast<GstWebRTCDataChannel*>(g_object_ref(ch))] {
    gst_webrtc_data_channel_close(held);
    g_object_unref(held);
  });
}

void Transport::onMessageData(GstWebRTCDataChannel*, GBytes* data, gpointer chan) {
  auto* c = static_cast<Channel*>(chan);
  gsize size = 0;
  const void* p = data ? g_bytes_get_data(data, &size) : nullptr;
  c->owner->ev_.Deliver(c->label, static_cast<const std::uint8_t*>(p), p ? size : 0, false);
}

void Transport::onMessageString(GstWebRTCDataChannel*, gchar* text, gpointer chan) {
  auto* c = static_cast<Channel*>(chan);
  std::size_t size = text ? std::strlen(text) : 0;
  c->owner->ev_.Deliver(c->label, reinterpret_cast<const std::uint8_t*>(text), size, true);
}

void Transport::onScreenOpen(GstWebRTCDataChannel*, gpointer self) {
  static_cast<Transport*>(self)->ev_.open->Close();
}

void Transport::onBufferedLow(GstWebRTCDataChannel*, gpointer chan) {
  static_cast<Channel*>(chan)->room.Wake();
}

GstPadProbeReturn Transport::onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer self) {
  auto* t = static_cast<Transport*>(self);
  const GstStructure* s = gst_event_get_structure(GST_PAD_PROBE_INFO_EVENT(info));
  if (!s) return GST_PAD_PROBE_OK;
  if (gst_structure_has_name(s, "GstForceKeyUnit")) {
    t->ev_.keyReq->TryPush({});
  } else if (gst_structure_has_name(s, "RTPTWCCPackets")) {
    t->ev_.Feedback(twccPackets(s));
  }
  return GST_PAD_PROBE_OK;
}

gboolean Transport::onBusMessage(GstBus*, GstMessage* msg, gpointer self) {
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) static_cast<Transport*>(self)->ev_.done->Close();
  return G_SOURCE_CONTINUE;
}

gboolean Transport::onSilenceCheck(gpointer self) {
  static_cast<Transport*>(self)->checkSilence();
  return G_SOURCE_CONTINUE;
}

// libnice keeps a selected pair "connected" for ever once the peer's packets
// stop, so the connection is ended here instead. Until the sockets can be
// seen, nothing is judged.
void Transport::checkSilence() {
  if (!connected_) return;
  if (ice_.empty()) {
    GstElement* webrtc = nullptr;
    {
      std::lock_guard lock(mu_);
      if (!peer_) return;
      webrtc = GST_ELEMENT(gst_object_ref(peer_->webrtc));
    }
    ice_ = iceComponents(webrtc);
    gst_object_unref(webrtc);
  }
  auto marks = receiveMarks(ice_);
  if (!marks.empty() && silence_.Silent(base::Clock::now(), std::move(marks))) ev_.done->Close();
}

}  // namespace

std::shared_ptr<session::Transport> New(std::chrono::milliseconds silentLimit) {
  return std::make_shared<Transport>(silentLimit);
}

}  // namespace tovc::rtc

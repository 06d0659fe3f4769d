/*
 * Reads two things from inside webrtcbin. One is TWCC feedback from an event structure, turned
 * into PacketFeedback. The other is the libnice agent, stream and component behind each nicesrc,
 * whose sockets' receive marks come from ReceiveMark. Components hold their agent through a shared
 * pointer that unrefs it.
 */
#define GLIB_DISABLE_DEPRECATION_WARNINGS  // rtpsession hands TWCC packets over as a GValueArray

#include "rtc/gstpeek.h"

#include <gio/gio.h>

#include <optional>

#include "rtc/rxmark.h"

// libnice's list of a component's sockets (a new reference to each); the
// runtime package that webrtcbin brings has no headers.
extern "C" GPtrArray* nice_agent_get_sockets(void* agent, guint stream_id, guint component_id);

namespace tovc::rtc {
namespace {

std::optional<PacketFeedback> twccPacket(const GValue* v) {
  if (!GST_VALUE_HOLDS_STRUCTURE(v)) return std::nullopt;
  const GstStructure* s = gst_value_get_structure(v);
  guint64 local = 0, remote = GST_CLOCK_TIME_NONE;
  guint size = 0;
  gboolean lost = FALSE;
  // local-ts and size are required, and a packet missing either is left out. remote starts as
  // GST_CLOCK_TIME_NONE, so arrival stays empty when remote-ts is absent or the packet is lost.
  // For example, {local-ts=5000, size=1200, lost=TRUE} gives a 5000 ns send time, no arrival and
  // 1200 bytes.
  if (!gst_structure_get_uint64(s, "local-ts", &local) || !gst_structure_get_uint(s, "size", &size)) {
    return std::nullopt;
  }
  gst_structure_get_uint64(s, "remote-ts", &remote);
  gst_structure_get_boolean(s, "lost", &lost);
  PacketFeedback p{Nanos(static_cast<std::int64_t>(local)), std::nullopt, size};
  if (!lost && GST_CLOCK_TIME_IS_VALID(remote)) p.ArrivalTime = Nanos(static_cast<std::int64_t>(remote));
  return p;
}

}  // namespace

std::vector<PacketFeedback> TwccPackets(const GstStructure* s) {
  std::vector<PacketFeedback> out;
  const GValue* v = gst_structure_get_value(s, "packets");
  if (!v) return out;
  auto add = [&](const GValue* e) {
    if (auto p = twccPacket(e)) out.push_back(*p);
  };
  // The packet list is accepted as a GValueArray, a GstValueList or a GstValueArray; any other
  // type gives an empty result.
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

std::vector<IceComponent> IceComponents(GstElement* webrtc) {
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
        // g_object_get returns a new reference to the agent, which the shared pointer's deleter
        // releases.
        if (agent) out.push_back({std::shared_ptr<GObject>(agent, g_object_unref), stream, component});
        g_value_reset(&item);
        break;
      }
      case GST_ITERATOR_RESYNC:
        // A resync restarts iteration from the start, so the partial list is dropped to avoid
        // duplicates.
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

std::vector<std::uint64_t> ReceiveMarks(const std::vector<IceComponent>& components) {
  std::vector<std::uint64_t> marks;
  for (const auto& c : components) {
    GPtrArray* sockets = nice_agent_get_sockets(c.agent.get(), c.stream, c.component);
    for (guint i = 0; sockets && i < sockets->len; ++i) {
      // A null socket list counts as none, and sockets without a mark are skipped.
      if (auto m = ReceiveMark(g_socket_get_fd(G_SOCKET(g_ptr_array_index(sockets, i))))) marks.push_back(*m);
    }
    if (sockets) g_ptr_array_unref(sockets);
  }
  return marks;
}

}  // namespace tovc::rtc

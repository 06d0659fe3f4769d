/*
 * Decodes the console's control, pointer, terminal and file messages from raw bytes into plain
 * structs, and trims outgoing lists so that one message fits a channel. Each decoder checks its
 * size limit before parsing, parses one JSON object, and then copies members one at a time through
 * read. The first member that fails to read ends the && chain and fails the whole message. fitList
 * measures the encoded text rather than estimating it.
 */
#include "control/msg.h"

#include "base/json.h"

namespace tovc::control {

namespace {

using base::Json;

constexpr std::size_t kMaxFileText = 8192;
constexpr std::size_t kMaxIDLength = 32;

// Views the bytes as characters without copying, so the view is only good while data lives.
std::string_view text(std::span<const std::uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Reads member `key` of `obj` into `out`; false on a type mismatch.
template <class T>
bool read(const Json& obj, std::string_view key, T& out) {
  auto v = base::Field<T>(obj, key);
  if (!v) return false;
  out = std::move(*v);
  return true;
}

// "pts": a list of [x, y] pairs; a null pair is (0, 0), missing numbers are 0.
bool readPoints(const Json& obj, std::vector<Point>& out) {
  auto it = obj.find("pts");
  // A missing or null list leaves out empty and still counts as valid.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  out.reserve(it->size());
  for (const auto& pair : *it) {
    Point p;
    if (!pair.is_null()) {
      if (!pair.is_array()) return false;
      for (std::size_t i = 0; i < pair.size(); ++i) {
        if (!pair[i].is_number()) return false;
        // Only the first two numbers are kept, but any extra ones must still be numbers. A
        // one-element pair leaves Y at 0: [0.5] gives (0.5, 0), and [1, 2, 3] gives (1, 2).
        if (i < 2) (i == 0 ? p.X : p.Y) = pair[i].get<double>();
      }
    }
    out.push_back(p);
  }
  return true;
}

}  // namespace

bool validID(std::string_view id) {
  if (id.empty() || id.size() > kMaxIDLength) return false;
  for (char c : id) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

base::Result<CtlMsg> decodeCtl(std::span<const std::uint8_t> data, std::size_t limit) {
  // The caller passes the limit, so this one decoder serves both ctl and ptr.
  if (data.size() > limit) return base::Fail("message too large");
  auto obj = base::ParseObject(text(data));
  if (!obj) return base::Fail(obj.error());
  CtlMsg m;
  const Json& o = *obj;
  bool ok = read(o, "t", m.T) && read(o, "x", m.X) && read(o, "y", m.Y) && read(o, "b", m.B) &&
            read(o, "down", m.Down) && read(o, "dx", m.DX) && read(o, "dy", m.DY) &&
            read(o, "code", m.Code) && read(o, "text", m.Text) && read(o, "name", m.Name) &&
            read(o, "i", m.I) && read(o, "mode", m.Mode) && read(o, "pid", m.PID) && read(o, "op", m.Op) &&
            read(o, "seq", m.Seq) && read(o, "focus", m.Focus) && read(o, "features", m.Features) &&
            readPoints(o, m.Pts);
  if (!ok) return base::Fail("not a control message");
  return m;
}

base::Result<TermMsg> decodeTerm(std::span<const std::uint8_t> data) {
  if (data.size() > kMaxTermBytes) return base::Fail("message too large");
  auto obj = base::ParseObject(text(data));
  if (!obj) return base::Fail(obj.error());
  TermMsg m;
  if (!read(*obj, "t", m.T) || !read(*obj, "data", m.Data)) return base::Fail("not a terminal message");
  return m;
}

base::Result<FileMsg> decodeFile(std::span<const std::uint8_t> data) {
  if (data.size() > kMaxFileText) return base::Fail("message too large");
  auto obj = base::ParseObject(text(data));
  if (!obj) return base::Fail(obj.error());
  FileMsg m;
  const Json& o = *obj;
  bool ok = read(o, "t", m.T) && read(o, "id", m.ID) && read(o, "name", m.Name) && read(o, "size", m.Size) &&
            read(o, "sha256", m.SHA256) && read(o, "path", m.Path);
  if (!ok) return base::Fail("not a file message");
  // An empty id passes; only an id that is present must be valid.
  if (!m.ID.empty() && !validID(m.ID)) return base::Fail("bad transfer id");
  return m;
}

Json fitList(Json msg, const std::string& key, std::size_t limit) {
  auto it = msg.find(key);
  if (it == msg.end() || !it->is_array() || base::Dump(msg).size() <= limit) return msg;
  Json list = std::move(*it);
  // The size is taken with an empty list and the truncated flag already in place, so the kept
  // count allows for both.
  msg[key] = Json::array();
  msg["truncated"] = true;
  std::size_t size = base::Dump(msg).size();
  std::size_t keep = 0;
  for (const auto& item : list) {
    // Example: limit 30, the empty-list message is 25 bytes, and each item is 2 bytes. The first
    // item brings the size to 27, the second to 30, and the third to 33, which is over 30. So two
    // items are kept.
    size += base::Dump(item).size() + (keep > 0 ? 1 : 0);  // the item and its comma
    if (size > limit) break;
    ++keep;
  }
  // If the first item alone is too big, the list ends up empty but is still marked truncated.
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(keep), list.end());
  msg[key] = std::move(list);
  return msg;
}

}  // namespace tovc::control

// The hand-over between grabber and sender, and what they share.
#include "screen/pipeline.h"

namespace tovc::screen {

std::optional<grabbed> mailbox::put(grabbed f) {
  std::optional<grabbed> old;
  {
    std::lock_guard lock(mu_);
    old.swap(f_);
    // The sender never saw the replaced frame: a change in it is a change
    // in this one too.
    if (old && old->changed) f.changed = true;
    f_ = std::move(f);
  }
  note.TryPush({});
  return old;
}

bool mailbox::waiting() {
  std::lock_guard lock(mu_);
  return f_.has_value();
}

std::optional<grabbed> mailbox::take() {
  std::lock_guard lock(mu_);
  std::optional<grabbed> f;
  f.swap(f_);
  return f;
}

pipeline::pipeline(Deps deps, std::shared_ptr<Link> link, bool video)
    : d(std::move(deps)), tr(std::move(link)), useVideo(video) {
  for (int i = 0; i < poolSlots; ++i) pool.TryPush(nullptr);
}

void pipeline::status(const std::string& text) const {
  if (d.status) d.status(text);
}

void pipeline::sendJson(std::string_view label, const base::Json& m) const {
  std::string text = base::Dump(m);
  (void)tr->Send(label, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, true);
}

void pipeline::giveBack(std::unique_ptr<image::RGBA> img) {
  if (img) pool.TryPush(std::move(img));
}

}  // namespace tovc::screen

// Checks the console's answer against our offer before the stack sees it,
// so that no answer from a peer can bring the process down.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sdpcheck/sdpcheck.h"

namespace tovc::rtc {

// Returns the answer to apply: the same media sections as `offer`, in order,
// with the same kinds and mids ("answer does not match the offer"
// otherwise); data channels accepted ("answer rejected the data
// channels"). A rejected video section (port 0) becomes an inactive one,
// and the BUNDLE group is the offer's, which the stack handles.
base::Result<std::string> PrepareAnswer(std::string_view answer, const sdpcheck::Description& offer);

// Our offer as the console gets it: the data section tags the BUNDLE group
// (named first, on a real port, not bundle-only) and the other bundled
// sections are bundle-only on port 0. A browser that rejects the tagged
// section is left without any transport (Firefox without H.264 then gathers
// nothing), so the tag is the one section no answer may reject. The offer
// unchanged when it has no data section in a BUNDLE group.
std::string WithDataTagged(std::string_view offer);

// The mid of the section WithDataTagged makes the tag: the first data
// section in the offer's BUNDLE group; none without one.
std::optional<std::string> DataTag(const sdpcheck::Description& offer);

// Adds "a=max-message-size" to the data section of our offer, which the
// stack leaves out (the peer then assumes 64 KiB).
std::string WithMaxMessageSize(std::string_view offer, std::size_t size);

}  // namespace tovc::rtc

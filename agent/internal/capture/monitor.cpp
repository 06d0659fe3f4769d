/*
 * Converts a Monitor to and from JSON with the short keys i, x, y, w, h and primary; reading
 * throws if any key is missing.
 */
#include "capture/capture.h"

namespace tovc::capture {

void to_json(nlohmann::json& j, const Monitor& m) {
  j = nlohmann::json{{"i", m.Index}, {"x", m.X}, {"y", m.Y}, {"w", m.W}, {"h", m.H}, {"primary", m.Primary}};
}

void from_json(const nlohmann::json& j, Monitor& m) {
  j.at("i").get_to(m.Index);
  j.at("x").get_to(m.X);
  j.at("y").get_to(m.Y);
  j.at("w").get_to(m.W);
  j.at("h").get_to(m.H);
  j.at("primary").get_to(m.Primary);
}

}  // namespace tovc::capture

#include "base/json.h"

namespace tovc::base {

Result<Json> ParseObject(std::string_view text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Fail("invalid JSON");
  if (!j.is_object()) return Fail("JSON value is not an object");
  return j;
}

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Error FieldError(std::string_view key, std::string_view want) {
  return Error::New("json: member \"" + std::string(key) + "\" must be " + std::string(want));
}

}  // namespace tovc::base

#include "base/json.h"

namespace tovc::base {

namespace {

// Builds the value like nlohmann's own parser but refuses to open a level
// beyond MaxDepth, which ends the parse at once: nothing deeper is built.
class boundedParser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using base = nlohmann::detail::json_sax_dom_parser<Json>;
  explicit boundedParser(Json& root) : base(root, /*allow_exceptions=*/false) {}

  bool start_object(std::size_t len) { return enter() && base::start_object(len); }
  bool end_object() {
    --depth_;
    return base::end_object();
  }
  bool start_array(std::size_t len) { return enter() && base::start_array(len); }
  bool end_array() {
    --depth_;
    return base::end_array();
  }
  bool tooDeep() const { return tooDeep_; }

 private:
  bool enter() {
    if (++depth_ <= MaxDepth) return true;
    tooDeep_ = true;
    return false;
  }
  int depth_ = 0;
  bool tooDeep_ = false;
};

}  // namespace

Result<Json> ParseObject(std::string_view text) {
  Json j;
  boundedParser sax(j);
  bool ok = Json::sax_parse(text, &sax, Json::input_format_t::json, /*strict=*/true);
  if (sax.tooDeep()) return Fail("JSON nested too deeply");
  if (!ok || sax.is_errored()) return Fail("invalid JSON");
  if (!j.is_object()) return Fail("JSON value is not an object");
  return j;
}

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Error FieldError(std::string_view key, std::string_view want) {
  return Error::New("json: member \"" + std::string(key) + "\" must be " + std::string(want));
}

}  // namespace tovc::base

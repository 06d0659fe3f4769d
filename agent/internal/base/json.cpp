/*
 * Parses outside JSON through a SAX handler that counts nesting and aborts past MaxDepth, then
 * maps the outcome to the depth sentinel, the reader's message, or a generic text for ParseObject.
 */
#include "base/json.h"

namespace tovc::base {

namespace {

// Builds the value like nlohmann's own parser but refuses to open a level
// beyond MaxDepth, which ends the parse at once: nothing deeper is built.
class boundedParser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using base = nlohmann::detail::json_sax_dom_parser<Json>;
  explicit boundedParser(Json& root) : base(root, /*allow_exceptions=*/false) {}

  // Depth is raised before the base builds the level, so a refusal here leaves the deeper value
  // unbuilt and makes sax_parse return false.
  bool start_object(std::size_t len) { return enter() && base::start_object(len); }
  bool end_object() {
    // Closing a level lowers the count, so sibling containers at one depth are each counted once.
    --depth_;
    return base::end_object();
  }
  bool start_array(std::size_t len) { return enter() && base::start_array(len); }
  bool end_array() {
    --depth_;
    return base::end_array();
  }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& ex) {
    message_ = ex.what();
    return base::parse_error(pos, token, ex);
  }
  bool tooDeep() const { return tooDeep_; }
  const std::string& message() const { return message_; }

 private:
  bool enter() {
    // Counting from zero, the MaxDepth-th open level still passes and the next one fails.
    if (++depth_ <= MaxDepth) return true;
    tooDeep_ = true;
    return false;
  }
  int depth_ = 0;
  bool tooDeep_ = false;
  std::string message_;
};

const Error ErrTooDeep = Error::New("JSON nested too deeply");

}  // namespace

Result<Json> ParseValue(std::string_view text) {
  Json j;
  boundedParser sax(j);
  bool ok = Json::sax_parse(text, &sax, Json::input_format_t::json, /*strict=*/true);
  // Checked first because a refused level ends the parse without calling parse_error, leaving
  // message_ empty.
  if (sax.tooDeep()) return Fail(ErrTooDeep);
  if (!ok || sax.is_errored()) return Fail(sax.message().empty() ? "invalid JSON" : sax.message());
  return j;
}

Result<Json> ParseObject(std::string_view text) {
  auto j = ParseValue(text);
  // Every other failure, the reader's text included, becomes a generic message; only the depth
  // sentinel passes through.
  if (!j) return Fail(j.error().Is(ErrTooDeep) ? j.error() : Error::New("invalid JSON"));
  if (!j->is_object()) return Fail("JSON value is not an object");
  return j;
}

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Error FieldError(std::string_view key, std::string_view want) {
  return Error::New("json: member \"" + std::string(key) + "\" must be " + std::string(want));
}

}  // namespace tovc::base

/*
 * Parses JSON by feeding nlohmann's SAX events to a handler that grows the value tree itself. A
 * stack holds one frame for each container still open: a value goes into the top frame's
 * container, and a new container is placed there too before it gets its own frame. A refused event
 * returns false, which ends the parse, and the caller then gets no value rather than a partial
 * one.
 */
#include "core/json_strict.h"

#include <set>
#include <string>
#include <vector>

namespace pelory::core {

namespace {

using Json = nlohmann::ordered_json;

// Builds the DOM itself so that it sees every key and can stop at the first repeat.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  Json root;
  bool refused = false;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return refuse(); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (!f.keys.insert(k).second) return refuse();
    f.pending_key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return refuse(); }

 private:
  struct Frame {
    // Points into root's tree. It stays valid because only the top frame's container grows, and
    // one with an open child is not on top.
    Json* value;
    std::set<std::string> keys;
    std::string pending_key;
  };

  bool refuse() {
    refused = true;
    return false;
  }

  // Places v where the parser is, answering where it landed.
  Json* place(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = stack_.back();
    if (f.value->is_array()) {
      f.value->push_back(std::move(v));
      return &f.value->back();
    }
    Json& slot = (*f.value)[f.pending_key];
    slot = std::move(v);
    return &slot;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json container) {
    // With 256 containers open the next one is refused, before it is placed in the tree.
    if (stack_.size() >= kMaxJsonDepth) return refuse();
    stack_.push_back(Frame{place(std::move(container)), {}, {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Frame> stack_;
};

}  // namespace

std::optional<nlohmann::ordered_json> parse_strict(std::string_view text) {
  StrictBuilder b;
  bool ok = false;
  try {
    // The last argument makes anything but whitespace after the value an error, so "1 2" gives
    // none.
    ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!ok || b.refused) return std::nullopt;
  return std::move(b.root);
}

}  // namespace pelory::core

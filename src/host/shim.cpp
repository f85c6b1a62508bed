#include "host/shim.h"

namespace pelory::host {

namespace {

// %TOKEN%, %INTERNAL% and %HANDLER% are replaced by JSON string literals.
constexpr std::string_view kShim = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__PELORY_HOST__')) return;
  const TOKEN = %TOKEN%;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers[%HANDLER%];
  const post = bridge ? bridge.postMessage.bind(bridge) : null;
  const text = (e) => (typeof e === 'string' ? e : (e && typeof e.message === 'string' ? e.message : String(e)));

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (!post) { reject('the host bridge is not available'); return; }
      let message;
      try {
        message = stringify({ token: TOKEN, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) { reject(text(e)); return; }
      post(message).then((reply) => {
        let envelope;
        try { envelope = parse(reply); } catch (e) { reject('malformed host reply'); return; }
        if (envelope && envelope.ok === true) resolve(envelope.value === undefined ? null : envelope.value);
        else reject(envelope && 'error' in envelope ? envelope.error : 'malformed host reply');
      }, (e) => reject(text(e)));
    });
  }

  const listeners = new Map();  // event -> Map(id -> handler)
  let nextListener = 1;
  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen: the handler must be a function');
    const name = String(event);
    let forEvent = listeners.get(name);
    if (!forEvent) { forEvent = new Map(); listeners.set(name, forEvent); }
    const id = nextListener++;
    forEvent.set(id, handler);
    const unlisten = () => {
      const current = listeners.get(name);
      if (!current) return;
      current.delete(id);
      if (current.size === 0) listeners.delete(name);
    };
    return Promise.resolve(unlisten);
  }

  const channels = new Map();  // id -> Channel
  let nextChannel = 1;
  class Channel {
    constructor() {
      const id = nextChannel++;
      Object.defineProperty(this, 'id', { value: id, enumerable: true });
      this.onmessage = null;
      channels.set(id, this);
    }
    toJSON() { return { __channel__: this.id }; }
  }
  Object.freeze(Channel.prototype);
  Object.freeze(Channel);

  const report = (what, e) => { try { console.error(what, e); } catch (_) {} };
  const internal = Object.freeze({
    emit(event, payload) {
      const forEvent = listeners.get(event);
      if (!forEvent) return 0;
      const current = Array.from(forEvent.values());
      for (const handler of current) {
        try { handler(payload); } catch (e) { report('listener of ' + event + ' failed:', e); }
      }
      return current.length;
    },
    message(id, payload) {
      const channel = channels.get(id);
      if (!channel || typeof channel.onmessage !== 'function') return;
      try { channel.onmessage(payload); } catch (e) { report('channel handler failed:', e); }
    },
    drop(id) { channels.delete(id); },
  });
  Object.defineProperty(window, %INTERNAL%, { value: internal, enumerable: false, writable: false, configurable: false });
  Object.defineProperty(window, '__PELORY_HOST__', {
    value: Object.freeze({ invoke, listen, Channel }),
    enumerable: false, writable: false, configurable: false,
  });
})();
)JS";

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

std::string js_string(std::string_view s) { return page_json(nlohmann::json(std::string(s))); }

std::string internal_ref(std::string_view internal_name) { return "window[" + js_string(internal_name) + "]"; }

}  // namespace

std::string page_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string envelope_ok(const nlohmann::json& value) { return envelope_ok_text(page_json(value)); }

std::string envelope_ok_text(std::string_view value_json) {
  std::string out = R"({"ok":true,"value":)";
  out += value_json;
  out += '}';
  return out;
}

std::string envelope_error(const nlohmann::json& error) {
  std::string out = R"({"ok":false,"error":)";
  out += page_json(error);
  out += '}';
  return out;
}

std::string shim_script(std::string_view token, std::string_view internal_name) {
  std::string s(kShim);
  replace_all(s, "%TOKEN%", js_string(token));
  replace_all(s, "%INTERNAL%", js_string(internal_name));
  replace_all(s, "%HANDLER%", js_string(kMessageHandler));
  return s;
}

std::string emit_script(std::string_view internal_name, std::string_view event, const nlohmann::json& payload) {
  const std::string ref = internal_ref(internal_name);
  return "(function(){var h=" + ref + ";return h?h.emit(" + js_string(event) + "," + page_json(payload) +
         "):-1;})()";
}

std::string channel_message_script(std::string_view internal_name, std::uint64_t id, const nlohmann::json& message) {
  const std::string ref = internal_ref(internal_name);
  return "(function(){var h=" + ref + ";if(h)h.message(" + std::to_string(id) + "," + page_json(message) +
         ");})()";
}

std::string channel_drop_script(std::string_view internal_name, std::uint64_t id) {
  const std::string ref = internal_ref(internal_name);
  return "(function(){var h=" + ref + ";if(h)h.drop(" + std::to_string(id) + ");})()";
}

}  // namespace pelory::host

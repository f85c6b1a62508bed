/*
 * Builds the text that crosses between host and page: the script that sets up the page's side, the
 * JSON replies to its calls, and the small scripts that push events and channel messages to it.
 * The page posts a call and parses the reply envelope, resolving on ok and rejecting otherwise. In
 * the other direction the host runs scripts that look up the hidden object by its name, so
 * shim_script and the push scripts must be given the same internal name. Values enter a script as
 * JSON literals.
 */
#include "host/shim.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty: it would match at every position and the loop
// would not end.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

// Quotes, backslashes and control characters come out escaped, so the text stays within one
// literal: a"b becomes "a\"b".
std::string js_string(std::string_view s) { return page_json(nlohmann::json(std::string(s))); }

// Bracket access works for names that are not valid identifiers.
std::string internal_ref(std::string_view internal_name) { return "window[" + js_string(internal_name) + "]"; }

constexpr std::string_view kOkPrefix = R"({"ok":true,"value":)";

// The end of the run of ASCII bytes that starts at i.
std::size_t ascii_run_end(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  // Takes 16 bytes at a time while that many remain; the plain loop below handles the tail. The
  // load needs no alignment.
  for (; i + 16 <= text.size(); i += 16) {
    // The mask holds the top bit of each byte, so its lowest set bit marks the first byte past
    // ASCII: a mask of 0b1000 means i + 3.
    const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i)));
    if (high != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
  }
#endif
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

// Appends text with every byte past ASCII written as escapes.
void append_ascii_json(std::string& out, std::string_view json_text) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto escape = [&](std::uint32_t unit) {
    const char e[6] = {'\\', 'u', hex[(unit >> 12) & 15], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15], hex[unit & 15]};
    out.append(e, 6);
  };
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(json_text[k]); };
  std::size_t i = 0;
  while (i < json_text.size()) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      const std::size_t start = i;
      // The byte at i is ASCII, so the run is at least one byte long and the loop moves on.
      i = ascii_run_end(json_text, i);
      out.append(json_text, start, i - start);
      continue;
    }
    // Outside strings JSON text is ASCII, so every byte past ASCII belongs to a string and an escape is valid there.
    std::size_t need = 0;
    // The lead byte tells how many continuation bytes follow. Stray continuation bytes, C0 and C1
    // (overlong forms only) and F5 upwards (past U+10FFFF) fall through to the last branch, which
    // replaces one byte.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
    } else {
      escape(0xFFFD);
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // followers. E2 82 AC starts with 2, grows to 0x82 and ends as 0x20AC.
    std::uint32_t cp = b & (0x3F >> need);
    std::size_t k = 1;
    // Stops at the end of the text or at the first byte that is no continuation, which leaves k at
    // or below need.
    for (; k <= need && i + k < json_text.size() && (byte(i + k) & 0xC0) == 0x80; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
    // Rejects cut-off sequences, overlong forms, surrogates and values past U+10FFFF. Two-byte
    // forms need no range check, as a lead of C2 or more gives at least 0x80.
    const bool bad = k <= need || (need == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                     (need == 3 && (cp < 0x10000 || cp > 0x10FFFF));
    i += k;
    if (bad) {
      escape(0xFFFD);
      continue;
    }
    // U+1F600 leaves 0xF600 after the subtraction; its upper ten bits give d83d and its lower ten
    // de00.
    if (cp > 0xFFFF) {
      escape(0xD800 + ((cp - 0x10000) >> 10));
      escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      escape(cp);
    }
  }
}

}  // namespace

std::string page_json(const nlohmann::json& value) {
  // Compact output with characters past ASCII kept as UTF-8; the error handler puts U+FFFD where
  // invalid bytes would otherwise make dump throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string page_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string envelope_ok(const nlohmann::json& value) { return envelope_ok_text(page_json(value)); }

// The value is inserted without being parsed, so it must be one complete JSON value; with empty
// text the page could not parse the envelope.
std::string envelope_ok_text(std::string_view value_json) {
  std::string out(kOkPrefix);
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

std::string ascii_json(std::string json_text) {
  const std::size_t i = ascii_run_end(json_text, 0);
  // Text without such bytes is moved out, not copied.
  if (i == json_text.size()) return json_text;
  std::string out;
  // The extra quarter is only an estimate: a two-byte character grows to six bytes, and the string
  // grows further when needed.
  out.reserve(json_text.size() + json_text.size() / 4);
  out.append(json_text, 0, i);
  append_ascii_json(out, std::string_view(json_text).substr(i));
  return out;
}

std::string ascii_envelope_ok_text(std::string_view value_json) {
  std::string out;
  out.reserve(value_json.size() + value_json.size() / 8 + 32);
  // Assigning keeps the reserved capacity; the 32 spare bytes cover the prefix and the closing
  // brace.
  out = kOkPrefix;
  append_ascii_json(out, value_json);
  out += '}';
  return out;
}

std::string shim_script(std::string_view token, std::string_view internal_name) {
  std::string s(kShim);
  // The placeholders stand unquoted in the script because js_string brings the quotes.
  replace_all(s, "%TOKEN%", js_string(token));
  replace_all(s, "%INTERNAL%", js_string(internal_name));
  replace_all(s, "%HANDLER%", js_string(kMessageHandler));
  return s;
}

std::string emit_script(std::string_view internal_name, std::string_view event, const nlohmann::ordered_json& payload) {
  const std::string ref = internal_ref(internal_name);
  // The object is looked up when the script runs, so a page without the shim yields -1 rather than
  // an exception. Listeners that throw still count in the result.
  return "(function(){var h=" + ref + ";return h?h.emit(" + js_string(event) + "," + page_json(payload) +
         "):-1;})()";
}

std::string channel_message_script(std::string_view internal_name, std::uint64_t id,
                                   const nlohmann::ordered_json& message) {
  const std::string ref = internal_ref(internal_name);
  // The id is written as a plain number because the shim's map is keyed by numbers. An id it does
  // not know is ignored.
  return "(function(){var h=" + ref + ";if(h)h.message(" + std::to_string(id) + "," + page_json(message) +
         ");})()";
}

std::string channel_drop_script(std::string_view internal_name, std::uint64_t id) {
  const std::string ref = internal_ref(internal_name);
  // The shim's map keeps each channel reachable until this runs; later messages for the id then
  // find nothing and are ignored.
  return "(function(){var h=" + ref + ";if(h)h.drop(" + std::to_string(id) + ");})()";
}

}  // namespace pelory::host

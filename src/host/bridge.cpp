// The page ↔ host bridge: one script message handler with reply carrying {token, cmd, args} as JSON text;
// events and channel messages go the other way through evaluate_javascript.
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "core/log.h"
#include "db/sql_bridge.h"
#include "host/events.h"
#include "host/host_state.h"
#include "host/main_thread.h"
#include "host/shim.h"
#include "host/url_policy.h"
#include "ipc/dispatcher.h"

namespace pelory::host {

namespace {

// A call's JSON text above this is refused before it is parsed.
constexpr std::size_t kMaxCallBytes = 256u << 20;

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // No kernel randomness is no way to run a bridge that trusts a secret.
      std::fprintf(stderr, "getrandom failed\n");
      std::abort();
    }
    got += std::size_t(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : raw) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

struct Bridge {
  const std::string token = random_hex(32);
  const std::string internal = "__pelory_" + random_hex(8);
  std::atomic<std::uint64_t> generation{1};  // one per committed page load

  std::mutex channels_mutex;
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> channel_refs;  // (generation, id) -> live senders
};

Bridge& bridge() {
  static Bridge b;
  return b;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The WebKit side of one pending call; lives and dies on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The envelope, already ASCII (ascii_json), crosses as one JS string made from the bytes (measured fastest in
  // WebKitGTK 2.50 for every size, ahead of a fetch on the app's scheme and of a value built from the JSON); as
  // ASCII it stays an 8-bit string on both sides. The bytes are freed once WebKit has taken them.
  void send(std::string ascii_envelope) {
    auto* text = new std::string(std::move(ascii_envelope));
    GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    JSCValue* v = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Answers exactly once, from any thread; a responder dropped unanswered rejects the call. Answers already
// written as JSON text (the SQL bridge's rows, whose column order a json object would lose) go out as they are.
class PageResponder final : public db::JsonTextResponder {
 public:
  PageResponder(std::shared_ptr<PendingReply> reply, std::string name)
      : reply_(std::move(reply)), name_(std::move(name)) {}
  ~PageResponder() override {
    if (!answered_.exchange(true))
      deliver(ascii_json(envelope_error(nlohmann::json(name_ + " ended without an answer"))));
  }

  void resolve(nlohmann::json value) override {
    if (!answered_.exchange(true)) deliver(ascii_json(envelope_ok(value)));
  }
  void reject(nlohmann::json error) override {
    if (!answered_.exchange(true)) deliver(ascii_json(envelope_error(error)));
  }
  void resolve_json_text(std::string json_text) override {
    if (!answered_.exchange(true)) deliver(ascii_envelope_ok_text(json_text));
  }

 private:
  // The envelope is written and escaped on the answering thread; the main thread only hands it over.
  void deliver(std::string ascii_envelope) {
    run_on_main([reply = std::move(reply_), envelope = std::move(ascii_envelope)]() mutable {
      reply->send(std::move(envelope));
    });
  }

  std::shared_ptr<PendingReply> reply_;
  std::string name_;
  std::atomic<bool> answered_{false};
};

// A page Channel by id. Messages go out in send order; when the last sender of an id is gone the page
// forgets the Channel.
class PageChannel final : public ipc::Channel {
 public:
  PageChannel(std::uint64_t generation, std::uint64_t id) : generation_(generation), id_(id) {
    std::lock_guard lock(bridge().channels_mutex);
    ++bridge().channel_refs[{generation_, id_}];
  }
  ~PageChannel() override {
    bool last = false;
    {
      std::lock_guard lock(bridge().channels_mutex);
      auto it = bridge().channel_refs.find({generation_, id_});
      if (it != bridge().channel_refs.end() && --it->second == 0) {
        bridge().channel_refs.erase(it);
        last = true;
      }
    }
    if (last) to_page(channel_drop_script(bridge().internal, id_));
  }

  void send(nlohmann::ordered_json message) override { to_page(channel_message_script(bridge().internal, id_, message)); }

 private:
  void to_page(std::string script) {
    run_on_main([generation = generation_, script = std::move(script)] {
      if (bridge().generation.load() == generation) evaluate_in_page(script);
    });
  }

  std::uint64_t generation_, id_;
};

void route(ipc::Call call) {
  if (call.name.rfind("host:", 0) == 0) {
    call_host_service(std::move(call));
    return;
  }
  if (!ipc::dispatch(ipc::commands(), call)) call.responder->reject(nlohmann::json(ipc::not_found_text(call.name)));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  auto refuse = [&](std::string_view why) { pending->send(ascii_json(envelope_error(nlohmann::json(std::string(why))))); };

  if (!jsc_value_is_string(value)) {
    refuse("malformed call");
    return TRUE;
  }
  nlohmann::json message;
  {
    // Parsed where JSC wrote it, without a copy.
    std::unique_ptr<char, decltype(&g_free)> raw(jsc_value_to_string(value), &g_free);
    const std::string_view text = raw ? std::string_view(raw.get()) : std::string_view();
    if (text.size() > kMaxCallBytes) {
      refuse("the call is too large");
      return TRUE;
    }
    message = nlohmann::json::parse(text, nullptr, false);
  }
  if (message.is_discarded() || !message.is_object()) {
    refuse("malformed call");
    return TRUE;
  }
  auto token = message.find("token");
  if (token == message.end() || !token->is_string() || !same_secret(token->get_ref<const std::string&>(), bridge().token)) {
    log::warn(kLog, "refused a call with a wrong token");
    refuse("call refused");
    return TRUE;
  }
  WebKitWebView* view = state().view;
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri || !on_app_origin(uri)) {
    log::warn(kLog, "refused a call from {}", uri ? uri : "(no page)");
    refuse("call refused");
    return TRUE;
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    refuse("malformed call");
    return TRUE;
  }

  ipc::Call call;
  call.name = cmd->get<std::string>();
  if (auto a = message.find("args"); a != message.end() && !a->is_null()) call.payload = std::move(*a);
  call.responder = std::make_shared<PageResponder>(std::move(pending), call.name);
  const std::uint64_t generation = bridge().generation.load();
  call.channel = [generation](std::uint64_t id) -> std::shared_ptr<ipc::Channel> {
    return std::make_shared<PageChannel>(generation, id);
  };
  try {
    route(std::move(call));
  } catch (const std::exception& e) {
    log::error(kLog, "call failed: {}", e.what());
  }
  return TRUE;
}

struct EvalDone {
  std::function<void(JSCValue*, const GError*)> done;
};

}  // namespace

void install_bridge(WebKitUserContentManager* manager) {
  const std::string source = shim_script(bridge().token, bridge().internal);
  const char* allow[] = {"pelory://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  const std::string signal = std::string("script-message-with-reply-received::") + std::string(kMessageHandler);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), nullptr);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          manager, std::string(kMessageHandler).c_str(), nullptr))
    log::error(kLog, "could not register the script message handler");
}

void page_committed() { bridge().generation.fetch_add(1); }

void evaluate_in_page(const std::string& script, std::function<void(JSCValue*, const GError*)> done) {
  WebKitWebView* view = state().view;
  if (!view) {
    if (done) done(nullptr, nullptr);
    return;
  }
  auto holder = std::make_unique<EvalDone>(EvalDone{std::move(done)});
  webkit_web_view_evaluate_javascript(
      view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<EvalDone> holder(static_cast<EvalDone*>(p));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (holder->done) holder->done(value, error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
      },
      holder.release());
}

void emit(std::string_view event, const nlohmann::ordered_json& payload) {
  run_on_main([script = emit_script(bridge().internal, event, payload)] { evaluate_in_page(script); });
}

void emit_counted(std::string_view event, const nlohmann::ordered_json& payload, std::function<void(int)> done) {
  run_on_main([script = emit_script(bridge().internal, event, payload), done = std::move(done)] {
    evaluate_in_page(script, [done](JSCValue* value, const GError* error) {
      int n = -1;
      if (!error && value && jsc_value_is_number(value)) n = jsc_value_to_int32(value);
      if (done) done(n);
    });
  });
}

}  // namespace pelory::host

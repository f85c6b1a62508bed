/*
 * Runs one IMAP connection as two coroutines on a strand. read_loop() reads bytes, frames and
 * parses them and queues numbered events; next_event() hands these to read_reply() or
 * next_response() and enforces the time limits. Two timers serve as signals between them: wake for
 * the waiting consumer, space for a reader facing a full queue. The state sits in a shared Conn,
 * which the reader also holds, so it outlives the Session object. Start the reader before waiting
 * for a response, and have it stopped before upgrading to TLS.
 */
#include "imap/session/session.h"

#include <atomic>
#include <deque>
#include <span>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.h"
#include "imap/codec/errors.h"
#include "net/stream.h"

namespace pelory::imap {

namespace {

// Cancelling a timer is the normal signal here, so its error code comes back as a value instead of
// an exception.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadChunk = 128 * 1024;

// Exactly one of response and error is set when an event is queued. seq starts at 1 and follows
// the queue's order.
struct Event {
  std::uint64_t seq = 0;
  std::optional<codec::Response> response;
  std::optional<core::AppError> error;  // the response did not parse; the stream is still in step
  std::string tag;                       // its first word, when it did not parse
};

std::string_view first_line(std::string_view bytes) {
  std::size_t end = bytes.find_first_of("\r\n");
  return bytes.substr(0, end);
}

std::string first_word(std::string_view bytes) {
  std::size_t end = bytes.find_first_of(" \r\n");
  // No word found, or one over 64 bytes, gives an empty tag, which read_reply() never takes for
  // its own.
  if (end == std::string_view::npos || end > 64) return {};
  return std::string(bytes.substr(0, end));
}

core::AppError connection_lost() { return core::AppError::imap("connection lost"); }

long long whole_seconds(Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

net::Limits stream_limits(const ImapLimits& l) {
  net::Limits n;
  n.connect = l.sign_in;
  // upgrade_to_tls() puts in what is left of the deadline.
  n.handshake = no_limit;
  n.read_idle = no_limit;  // the reader never times out; the waits on its queue do
  n.write = l.write;
  n.close = l.tls_close;
  return n;
}

}  // namespace

std::optional<core::AppError> Reply::refusal() const {
  switch (completion.status) {
    case codec::StatusWord::Ok: return std::nullopt;
    case codec::StatusWord::No: return core::AppError::imap("no response: " + completion.rest);
    // BAD, and any other status that is neither OK nor NO, counts as a bad response.
    default: return core::AppError::imap("bad response: " + completion.rest);
  }
}

// The connection's whole state. Plain fields belong to the strand; the three atomics can be read
// from outside it. Member order matters: stream, framer and response_idle are initialised from
// options, and stream also from strand.
struct Session::Conn {
  Conn(asio::any_io_executor ex, SessionOptions o)
      : strand(asio::make_strand(ex)),
        options(std::move(o)),
        stream(strand, stream_limits(options.limits), options.tls),
        framer(options.framer),
        wake(strand),
        space(strand) {}

  asio::strand<asio::any_io_executor> strand;
  SessionOptions options;
  net::Stream stream;
  codec::Framer framer;
  codec::TagSource tags;
  codec::UnsolicitedQueue unsolicited;
  std::optional<codec::Capabilities> caps;
  std::string selected;  // the mailbox the last SELECT opened; empty: none

  // The reader's queue and the two timers that serve as its signals.
  std::deque<Event> queue;
  // The number given to the latest event; send() uses it to tell earlier events from answers to
  // its command.
  std::uint64_t pushed = 0;
  asio::steady_timer wake;   // the consumer waits on it; the reader cancels it when it queues something
  asio::steady_timer space;  // the reader waits on it while the queue is full
  bool consumer_waiting = false;
  bool reader_waiting = false;
  bool reader_running = false;

  std::optional<core::AppError> end_error;  // why the connection can no longer be used
  bool peer_closed = false;
  bool aborted = false;

  // While set, it replaces both the idle limit and the write limit.
  std::optional<Clock::time_point> deadline;
  bool deadline_hit = false;
  Duration response_idle = options.limits.response_idle;
  bool interrupted = false;
  bool after_sign_in = false;
  Clock::time_point last_activity = Clock::now();

  // The command in flight.
  std::uint64_t first_seq = 0;  // its first event: earlier ones arrived before it was sent
  std::deque<std::string> pending_parts;

  // Set whenever end_error is, but also alone: after a BYE the session is not to be reused, yet
  // the answers still under way can be read.
  std::atomic<bool> dead{false};
  std::atomic<bool> retired{false};
  std::atomic<std::uint64_t> answers{0};

  void end(core::AppError e, bool by_peer) {
    // The first reason wins; later calls change neither the error nor who closed. Queued events
    // stay, and next_event() hands them out before it reports the error.
    if (!end_error) {
      end_error = std::move(e);
      peer_closed = by_peer;
    }
    dead = true;
    wake.cancel();
  }

  void abort(core::AppError why) {
    // Ends first, so that the reason is in place when the consumer wakes. Cancelling space frees a
    // reader stuck on a full queue, which then sees aborted and leaves.
    end(std::move(why), false);
    aborted = true;
    stream.abort();
    space.cancel();
  }

  core::AppError timeout_error() {
    if (deadline) {
      deadline_hit = true;
      return core::AppError::imap("io: timed out");
    }
    return core::AppError::imap(fmt::format("io: the server sent nothing for {} s", whole_seconds(response_idle)));
  }

  // Gives the next event or the reason there will be none. The order of checks is deliberate:
  // queued events come before an end, an interruption or a limit, so what already arrived is not
  // lost. A wake-up carries no meaning of its own; the loop looks at everything afresh.
  asio::awaitable<core::Result<Event>> next_event() {
    for (;;) {
      if (!queue.empty()) {
        Event ev = std::move(queue.front());
        queue.pop_front();
        if (reader_waiting) space.cancel();
        co_return ev;
      }
      if (end_error) co_return *end_error;
      if (interrupted) {
        // One interrupt ends one wait. One that comes while nobody waits is kept for the next wait
        // on an empty queue.
        interrupted = false;
        co_return core::AppError::imap("interrupted").because(core::ErrorReason::interrupted);
      }
      // A reader that stopped at its tag leaves no error behind, yet nothing more will come.
      if (!reader_running) co_return connection_lost();
      const auto now = Clock::now();
      auto wake_at = Clock::time_point::max();
      if (deadline) {
        if (now >= *deadline) {
          abort(timeout_error());
          co_return *end_error;
        }
        wake_at = *deadline;
      } else if (after_sign_in && response_idle != no_limit) {
        // Bytes move last_activity without waking this wait. With a limit of 180 s and part of a
        // response arriving at 100 s, the timer fires at 180 s, the loop finds the new limit at
        // 280 s and waits again.
        const auto limit_at = last_activity + response_idle;
        if (now >= limit_at) {
          log::warn(log::kImapClient, "no data from the server for {} s; closing the connection", whole_seconds(response_idle));
          abort(timeout_error());
          co_return *end_error;
        }
        wake_at = limit_at;
      }
      // Nothing suspends between the checks above and this wait, so on the strand the reader
      // cannot queue an event unnoticed.
      wake.expires_at(wake_at);
      consumer_waiting = true;
      auto [ec] = co_await wake.async_wait(use_tuple);
      consumer_waiting = false;
      (void)ec;
    }
  }

  asio::awaitable<core::Status> write(std::string_view bytes) {
    if (end_error) co_return *end_error;
    net::Limits l = stream.limits();
    if (deadline) {
      if (Clock::now() >= *deadline) {
        abort(timeout_error());
        co_return *end_error;
      }
      l.write = no_limit;  // the sign-in deadline bounds it
    } else {
      l.write = options.limits.write;
    }
    stream.set_limits(l);
    auto st = co_await stream.write_all(bytes, deadline);
    if (st) {
      // Bytes the server took count as a sign of life, so a long upload does not use up the idle
      // limit.
      last_activity = Clock::now();
      co_return core::ok_status();
    }
    const net::Error& e = st.error();
    if (e.timed_out()) {
      if (deadline) {
        abort(timeout_error());
      } else {
        abort(core::AppError::imap(
            fmt::format("io: the server took nothing for {} s", whole_seconds(options.limits.write))));
      }
    } else if (e.closed()) {
      // Must precede abort(), which would record the end as not caused by the peer.
      end(connection_lost(), true);
      abort(connection_lost());
    } else {
      abort(core::AppError::imap("io: " + e.detail()));
    }
    // Set in each branch above; if the reader ended the connection first, its reason is the one
    // returned.
    co_return *end_error;
  }

  void note_capabilities(const codec::StatusResponse& s) {
    if (auto c = codec::capabilities_from_code(s)) caps = std::move(*c);
  }
};

namespace {

// The outer loop reads from the socket, the inner one empties the framer. Holding c by value keeps
// Conn alive until the reader is done, even if the Session has gone. An empty stop_tag means
// reading until the connection ends.
asio::awaitable<void> read_loop(std::shared_ptr<Session::Conn> c, std::string stop_tag) {
  std::vector<char> buf(kReadChunk);
  try {
    for (;;) {
      for (;;) {
        if (c->aborted) {
          c->reader_running = false;
          co_return;
        }
        auto next = c->framer.next();
        if (!next) {
          // The framer cannot find where responses end any more: the connection is out of step for good.
          c->end(std::move(next).error(), false);
          c->reader_running = false;
          co_return;
        }
        // No whole response is buffered yet; go and read more bytes.
        if (!next.value()) break;
        codec::Frame frame = std::move(*next.value());
        if (c->options.tap) c->options.tap->server_line(first_line(frame.bytes()));
        Event ev;
        // Taken now because parsing moves the frame away, and the tag is needed when parsing
        // fails.
        std::string tag = first_word(frame.bytes());
        const std::uint64_t skipped = frame.skipped_literal();
        auto parsed = codec::parse_response(std::move(frame));
        bool stop = false;
        if (skipped > 0) {
          // Too large to hold: the response was framed without it, so only this answer fails.
          ev.error = codec::parse_error(fmt::format("a literal of {} bytes is over the limit of {} bytes", skipped,
                                                    c->options.framer.max_kept_literal));
          ev.tag = std::move(tag);
        } else if (parsed) {
          stop = !stop_tag.empty() && parsed->kind == codec::ResponseKind::Tagged && parsed->tag == stop_tag;
          ev.response.emplace(std::move(parsed).value());
        } else {
          ev.error = std::move(parsed).error();
          ev.tag = std::move(tag);
        }
        // While the queue is full the socket is not read either, so a fast server is slowed down
        // instead of filling memory. abort() also ends this wait.
        while (c->queue.size() >= c->options.queue_capacity && !c->aborted) {
          c->reader_waiting = true;
          c->space.expires_at(Clock::time_point::max());
          auto [ec] = co_await c->space.async_wait(use_tuple);
          (void)ec;
          c->reader_waiting = false;
        }
        if (c->aborted) {
          c->reader_running = false;
          co_return;
        }
        ev.seq = ++c->pushed;
        c->queue.push_back(std::move(ev));
        if (c->consumer_waiting) c->wake.cancel();
        if (stop) {
          // Whatever follows the STARTTLS completion stays unread (or is dropped with the framer's buffer).
          c->reader_running = false;
          c->wake.cancel();
          co_return;
        }
      }
      auto n = co_await c->stream.read_some(std::span<char>(buf.data(), buf.size()));
      if (!n) {
        const net::Error& e = n.error();
        if (e.closed())
          c->end(connection_lost(), true);
        else
          c->end(core::AppError::imap("io: " + e.detail()), false);
        c->reader_running = false;
        co_return;
      }
      // Any bytes count, even a fraction of a response, so a large literal arriving slowly is not
      // taken for silence.
      c->last_activity = Clock::now();
      c->framer.feed(std::string_view(buf.data(), n.value()));
    }
  } catch (const std::exception& e) {
    // asio::detached drops exceptions; without this the consumer would go on waiting for a reader
    // that no longer exists.
    c->end(core::AppError::imap(fmt::format("io: {}", e.what())), false);
    c->reader_running = false;
  }
}

}  // namespace

Session::Session(asio::any_io_executor executor, SessionOptions options)
    : c_(std::make_shared<Conn>(std::move(executor), std::move(options))) {}

Session::~Session() {
  // A moved-from Session holds no connection.
  if (!c_) return;
  // The stream belongs to the strand; closing it from here could race the reader.
  asio::post(c_->strand, [c = c_] {
    if (!c->aborted) c->abort(connection_lost());
  });
}

Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&& o) noexcept {
  if (this != &o) {
    // old takes the present connection and its destructor aborts it. Just overwriting c_ would
    // leave that connection open, since its reader holds a share too.
    Session old(std::move(*this));
    c_ = std::move(o.c_);
  }
  return *this;
}

asio::any_io_executor Session::executor() const { return c_->strand; }
const SessionOptions& Session::options() const { return c_->options; }
// Stays callable on a moved-from Session, as do retire(), retired() and answers(); most other
// methods need a live one.
bool Session::usable() const { return c_ && !c_->dead.load(); }
void Session::retire() {
  if (c_) c_->retired = true;
}
bool Session::retired() const { return c_ && c_->retired.load(); }
std::uint64_t Session::answers() const { return c_ ? c_->answers.load() : 0; }

void Session::set_deadline(Clock::time_point deadline) { c_->deadline = deadline; }
void Session::signed_in() {
  c_->deadline.reset();
  c_->after_sign_in = true;
  // The idle limit starts counting from here, not from the last byte of the sign-in.
  c_->last_activity = Clock::now();
}
bool Session::deadline_passed() const { return c_->deadline_hit; }
void Session::set_response_idle(Duration limit) { c_->response_idle = limit; }

void Session::interrupt() {
  // Posted to the strand, so it may be called from another thread; a reply already queued is still
  // delivered first.
  asio::post(c_->strand, [c = c_] {
    c->interrupted = true;
    c->wake.cancel();
  });
}
bool Session::closed_by_peer() const { return c_->peer_closed; }

asio::awaitable<net::Status> Session::connect_tcp(std::string host, std::uint16_t port) {
  Conn& c = *c_;
  auto st = co_await c.stream.connect(std::move(host), port, c.deadline);
  if (!st) {
    // Tells sign_in_steps() that the failure was the deadline, so that it uses the timeout text.
    if (st.error().timed_out() && c.deadline) c.deadline_hit = true;
    c.dead = true;
  }
  co_return st;
}

asio::awaitable<net::Result<std::size_t>> Session::upgrade_to_tls(std::string host) {
  Conn& c = *c_;
  // Whatever came before TLS could have been injected, so the framer's bytes, the queued events
  // and the capabilities are dropped before the handshake. The count has to be taken before
  // clear().
  std::size_t dropped = c.framer.buffered();
  c.framer.clear();
  c.queue.clear();
  c.caps.reset();  // what the server said in the clear no longer counts
  if (dropped) log::warn(log::kImapClient, "discarded {} bytes the server sent before TLS", dropped);
  net::Limits l = c.stream.limits();
  l.handshake = no_limit;
  if (c.deadline) {
    const auto now = Clock::now();
    // With a 60 s deadline of which 45 s are used, the handshake gets 15 s; a deadline already
    // passed leaves zero, not a negative limit.
    l.handshake = *c.deadline > now ? *c.deadline - now : Duration::zero();
  }
  c.stream.set_limits(l);
  auto r = co_await c.stream.upgrade_to_tls(std::move(host));
  if (!r) {
    if (r.error().timed_out() && c.deadline) c.deadline_hit = true;
    c.dead = true;
    co_return r;
  }
  // The stream's own count plus the bytes the framer still held.
  co_return r.value() + dropped;
}

void Session::start_reader(std::string stop_tag) {
  // Set here and not in read_loop(), which may start later: next_event() would otherwise report a
  // lost connection in between.
  c_->reader_running = true;
  asio::co_spawn(c_->strand, read_loop(c_, std::move(stop_tag)), asio::detached);
}

void Session::divert_literals(std::optional<codec::LiteralSink> sink) { c_->framer.divert_literals(std::move(sink)); }

std::string Session::next_tag() { return c_->tags.next(); }

// Writes only the command's first part. A command of three parts has the other two sent by
// read_reply(), one for each continuation the server sends, so send() must be followed by
// read_reply().
asio::awaitable<core::Status> Session::send(const codec::Command& command, Redact redact) {
  Conn& c = *c_;
  if (c.end_error) co_return *c.end_error;
  if (command.parts.empty()) co_return core::AppError::imap("validate: empty command");
  if (c.options.tap) {
    std::string_view line = first_line(command.parts.front());
    if (redact == Redact::arguments) {
      // The search starts after the tag and its space: in "a1 LOGIN x y" it begins at 3 and finds
      // 8, so the tap sees "a1 LOGIN ***".
      std::size_t verb_end = line.find(' ', command.tag.size() + 1);
      c.options.tap->client_line(fmt::format("{} ***", line.substr(0, verb_end)));
    } else {
      c.options.tap->client_line(line);
    }
  }
  c.pending_parts.assign(command.parts.begin() + 1, command.parts.end());
  // With 3 events pushed so far, answers count from 4; a greeting still in the queue does not.
  c.first_seq = c.pushed + 1;
  // Time spent idle between commands must not count as the server's silence.
  c.last_activity = Clock::now();
  auto st = co_await c.write(command.parts.front());
  co_return st;
}

// Consumes events until the completion for tag arrives. Untagged data goes to the sink, and what
// it does not take goes to the unsolicited queue. An answer that cannot be read does not stop the
// loop: the first such error is kept in the reply and reading goes on, so the connection stays in
// step.
asio::awaitable<core::Result<Reply>> Session::read_reply(std::string tag, DataSink sink, ContinuationFn cont) {
  Conn& c = *c_;
  std::optional<core::AppError> item_error;
  for (;;) {
    auto next = co_await c.next_event();
    if (!next) co_return std::move(next).error();
    Event& ev = next.value();
    const bool counts = ev.seq >= c.first_seq;
    if (ev.error) {
      if (counts) ++c.answers;
      // Without this the loop would wait for a completion that has already come. An empty tag is
      // excluded because events without a readable first word have one too.
      if (!tag.empty() && ev.tag == tag) co_return std::move(*ev.error);  // our completion, unreadable
      if (!item_error) item_error = std::move(*ev.error);
      continue;
    }
    codec::Response& r = *ev.response;
    if (r.kind == codec::ResponseKind::Tagged) {
      if (r.tag != tag) {
        log::debug(log::kImapClient, "passed over the completion of an earlier command ({})", r.tag);
        continue;
      }
      if (counts) ++c.answers;
      Reply reply{codec::decode_status(r), std::move(item_error)};
      c.note_capabilities(reply.completion);
      // A server may refuse a command before taking its literals; the unsent parts must not go out
      // later.
      c.pending_parts.clear();
      co_return reply;
    }
    if (r.kind == codec::ResponseKind::Continuation) {
      if (counts) ++c.answers;
      // Parts of the command come before cont. With neither, the continuation is passed over.
      if (!c.pending_parts.empty()) {
        std::string part = std::move(c.pending_parts.front());
        c.pending_parts.pop_front();
        auto st = co_await c.write(part);
        if (!st) co_return std::move(st).error();
      } else if (cont) {
        std::string text = cont(codec::Continuation{std::string(r.text)});
        auto line = codec::continuation_line(text);
        if (!line) co_return std::move(line).error();
        // The answer can hold an access token, so the tap gets no part of it.
        if (c.options.tap) c.options.tap->client_line("***");
        auto st = co_await c.write(line.value());
        if (!st) co_return std::move(st).error();
      }
      continue;
    }
    // Read before decode() takes r. Untagged status responses are left out of the count below.
    const bool status = r.kind == codec::ResponseKind::UntaggedStatus;
    auto decoded = codec::decode(std::move(r));
    if (!decoded) {
      if (counts) ++c.answers;
      if (!item_error) item_error = std::move(decoded).error();
      continue;
    }
    if (counts && !status) ++c.answers;
    codec::Decoded& d = decoded.value();
    if (auto* s = std::get_if<codec::StatusResponse>(&d)) {
      c.note_capabilities(*s);
      if (s->status == codec::StatusWord::Bye) c.dead = true;  // the server is closing; never reuse this one
    } else if (auto* caps = std::get_if<codec::Capabilities>(&d)) {
      c.caps = *caps;
    }
    // The sink runs after capabilities and BYE have been noted, so taking a response does not hide
    // it from the session.
    if (sink && sink(d) == Take::taken) continue;
    c.unsolicited.push(std::move(d));
  }
}

asio::awaitable<core::Result<Reply>> Session::run(codec::Command command, DataSink sink, Redact redact) {
  auto sent = co_await send(command, redact);
  if (!sent) co_return std::move(sent).error();
  auto reply = co_await read_reply(command.tag, std::move(sink));
  co_return reply;
}

// Takes the next event whatever its tag, past any sink or unsolicited queue; the sign-in uses it
// for the greeting. An error while usable() still holds means only that the response could not be
// read.
asio::awaitable<core::Result<codec::Decoded>> Session::next_response() {
  Conn& c = *c_;
  auto next = co_await c.next_event();
  if (!next) co_return std::move(next).error();
  Event& ev = next.value();
  if (ev.error) co_return std::move(*ev.error);
  auto decoded = codec::decode(std::move(*ev.response));
  if (decoded) {
    if (auto* s = std::get_if<codec::StatusResponse>(&decoded.value())) {
      c.note_capabilities(*s);
      if (s->status == codec::StatusWord::Bye) c.dead = true;
    }
  }
  co_return decoded;
}

const std::optional<codec::Capabilities>& Session::capabilities() const { return c_->caps; }
codec::UnsolicitedQueue& Session::unsolicited() { return c_->unsolicited; }
const std::string& Session::selected_mailbox() const { return c_->selected; }
void Session::set_selected_mailbox(std::string name) { c_->selected = std::move(name); }

asio::awaitable<void> Session::close() {
  Conn& c = *c_;
  if (c.aborted) co_return;
  // Marks the connection unusable before the wait below, so that nothing new is written during the
  // TLS close. The final abort() then stops the reader.
  c.end(connection_lost(), false);
  co_await c.stream.close();
  c.abort(connection_lost());
}

}  // namespace pelory::imap

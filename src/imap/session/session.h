#pragma once
// One IMAP connection and the client on it. A reader coroutine owns every read of the stream: it frames and parses
// responses and queues them; commands, time limits and stops wait on that queue, never on a TLS read. All of a
// session's work runs on its own strand (executor()); callers on other executors co_spawn onto it.
//
// The client's failure texts are those the commands put behind their step: "no response: …" (NO completion),
// "bad response: …" (BAD completion), "connection lost", "io: …", "parse: …", "validate: …".
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/result.h"
#include "imap/codec/codec.h"
#include "imap/session/limits.h"
#include "imap/session/wire_tap.h"
#include "net/error.h"

namespace pelory::net {
class TlsContext;
}

namespace pelory::imap {

struct SessionOptions {
  ImapLimits limits;
  // Trust for TLS; null means the program's default (the system's roots).
  std::shared_ptr<net::TlsContext> tls;
  // Tests only.
  std::shared_ptr<WireTap> tap;
  // Responses read ahead of the command that consumes them; the reader waits when this many are queued.
  std::size_t queue_capacity = 256;
  // Sizes the reader frames: a literal up to a whole message is held, a larger one skipped (see FramerLimits).
  codec::FramerLimits framer{.max_line = std::size_t{4} << 20,
                             .max_literal = std::size_t{1} << 40,
                             .max_response = kMaxMessageBytes + (std::size_t{16} << 20),
                             .max_kept_literal = kMaxMessageBytes};
};

// A command's answer: its tagged completion, and the first of its untagged answers that could not be decoded.
struct Reply {
  codec::StatusResponse completion;
  std::optional<core::AppError> item_error;

  bool ok() const { return completion.status == codec::StatusWord::Ok; }
  // Nothing for OK, else the client's "no response: …" / "bad response: …" text.
  std::optional<core::AppError> refusal() const;
};

// What a command does with one untagged response it reads: take it, or leave it to the unsolicited queue.
enum class Take { taken, not_mine };
using DataSink = std::function<Take(codec::Decoded&)>;
// The line to answer a continuation request with (an AUTHENTICATE exchange); it is never shown to a wire tap.
using ContinuationFn = std::function<std::string(const codec::Continuation&)>;

// How the tap sees a command: as written, or with everything after the verb as "***".
enum class Redact { none, arguments };

class Session {
 public:
  // A session on its own new strand of executor, not yet connected.
  Session(asio::any_io_executor executor, SessionOptions options);
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;

  // The session's strand; everything below that is a coroutine runs there.
  asio::any_io_executor executor() const;
  const SessionOptions& options() const;

  // Thread-safe. False once the connection has ended, failed, timed out, said BYE or left the protocol's step.
  bool usable() const;
  // The connection still works but its view of the server is stale (a SELECT of a mailbox deleted and made anew
  // under it is refused): the pool runs the operation again on a new session.
  void retire();
  bool retired() const;
  // Thread-safe. Answers (completions, continuation requests, untagged data) read for commands sent so far.
  std::uint64_t answers() const;

  // ---- connection phases (used by the sign-in) -------------------------------------------------------------
  // Waits during the sign-in end at this instant; after signed_in() the response and write limits apply.
  void set_deadline(Clock::time_point deadline);
  void signed_in();
  // Whether a wait ended because the sign-in deadline passed.
  bool deadline_passed() const;
  // After the sign-in: the longest silence a wait accepts (limits.response_idle; an IDLE wait sets its own).
  void set_response_idle(Duration limit);
  // Thread-safe: the wait in progress, or the next one, ends with "interrupted" (a stop). The connection stays
  // usable; the completion of a command cut short this way is passed over when it arrives.
  void interrupt();

  asio::awaitable<net::Status> connect_tcp(std::string host, std::uint16_t port);
  // TLS on the connected stream. Bytes received in the clear and not yet handed to a command are discarded
  // first, both those the session had framed and those still in the socket.
  asio::awaitable<net::Result<std::size_t>> upgrade_to_tls(std::string host);
  // Starts the reader; with a stop tag it ends by itself after queueing that tag's completion (STARTTLS), so that
  // nothing read in the clear can pass for TLS data.
  void start_reader(std::string stop_tag = {});

  // ---- commands ----------------------------------------------------------------------------------------------
  std::string next_tag();
  // Writes the command's first part (later parts follow continuation requests in read_reply).
  asio::awaitable<core::Status> send(const codec::Command& command, Redact redact = Redact::none);
  // Reads up to the tagged completion of tag. Untagged answers go to sink (or the unsolicited queue); stale
  // completions of earlier commands are passed over. Fails only when the connection fails or times out, or the
  // completion itself cannot be read.
  asio::awaitable<core::Result<Reply>> read_reply(std::string tag, DataSink sink = {}, ContinuationFn cont = {});
  // Literals of the responses read from now on go to sink as they arrive instead of into the answers (see
  // codec::Framer::divert_literals); none: held again. Set it before sending the command whose answer streams.
  void divert_literals(std::optional<codec::LiteralSink> sink);
  // send() then read_reply().
  asio::awaitable<core::Result<Reply>> run(codec::Command command, DataSink sink = {}, Redact redact = Redact::none);
  // The next response of any kind, decoded (the greeting of a connection with TLS from the first byte).
  asio::awaitable<core::Result<codec::Decoded>> next_response();
  // Whether the connection ended because the server closed it.
  bool closed_by_peer() const;

  // Capabilities the server announced last (greeting or completion code, or a CAPABILITY answer).
  const std::optional<codec::Capabilities>& capabilities() const;
  codec::UnsolicitedQueue& unsolicited();
  // The mailbox the last SELECT opened (empty: none), as the operations that select record it. A server may answer
  // STATUS of the selected mailbox from its open view, which a deletion elsewhere has made stale.
  const std::string& selected_mailbox() const;
  void set_selected_mailbox(std::string name);

  // Ends the connection with a TLS close_notify (bounded by limits.tls_close). Dropping a session instead closes
  // its socket at once.
  asio::awaitable<void> close();

  struct Conn;

 private:
  std::shared_ptr<Conn> c_;
};

}  // namespace pelory::imap

/*
 * Runs one command from build to completion and names the step in whatever error comes first. An
 * undecodable answer is reported ahead of a NO or BAD.
 */
#include "imap/session/exchange.h"

#include "imap/session/step_error.h"

namespace pelory::imap {

namespace {

bool accepted(codec::StatusWord status, Accept accept) {
  switch (accept) {
    case Accept::ok: return status == codec::StatusWord::Ok;
    case Accept::ok_or_no: return status == codec::StatusWord::Ok || status == codec::StatusWord::No;
    case Accept::any:
    case Accept::written: return true;
  }
  return false;
}

}  // namespace

core::Task<core::Status> run_checked(Session& session, Step step, codec::CommandBuilder command, DataSink sink,
                                     Accept accept) {
  auto cmd = command.build();
  if (!cmd) co_return step_error(step.name, cmd.error());
  auto sent = co_await session.send(cmd.value());
  if (!sent) co_return step_error(step.name, sent.error());
  auto reply = co_await session.read_reply(cmd->tag, std::move(sink));
  // The reply has been read all the same, so its completion does not linger in front of the next
  // command.
  if (accept == Accept::written) co_return core::ok_status();
  const bool takes_data = !step.answers.empty();
  if (!reply) co_return step_error(takes_data ? step.answers : step.name, reply.error());
  if (takes_data && reply->item_error) co_return step_error(step.answers, *reply->item_error);
  // Dereferencing refusal() is sound: accepted() takes OK in each mode, and refusal() is empty for
  // OK only.
  if (!accepted(reply->completion.status, accept)) co_return step_error(step.name, *reply->refusal());
  co_return core::ok_status();
}

}  // namespace pelory::imap

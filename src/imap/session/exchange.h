#pragma once
// One exchange for every step of an IMAP operation: build the command, write it, read its answers to the tagged
// completion, and turn what went wrong into the step's error ("{step}: {what}", see step_error.h).
//
// The rule for the completion, stated once: OK is done; NO ("no response: …") and BAD ("bad response: …") are
// the step's error unless the step accepts them. A step that takes data names where its answers fail, so that a
// read cut short or an untagged answer that could not be decoded reads "{answers}: …"; a step that takes none
// passes over an unreadable untagged answer (it was not its own) and reports a read cut short under its name.
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "imap/codec/codec.h"
#include "imap/session/session.h"

namespace pelory::imap {

struct Step {
  Step(std::string name, std::string answers = {}) : name(std::move(name)), answers(std::move(answers)) {}
  Step(const char* name, const char* answers = "") : name(name), answers(answers) {}
  // The command: not built, not written, refused.
  std::string name;
  // Its answers: empty for a step that takes no data.
  std::string answers;
};

// Which completions end a step well. Whatever is accepted, what the sink took before the completion stands.
enum class Accept {
  ok,        // OK only
  ok_or_no,  // NO too: a listing keeps what arrived (messages expunged meanwhile); BAD is an error
  any,       // any completion: NO and BAD only end the answers
  written,   // the command written is enough: neither the completion nor a read cut short counts (tidying steps)
};

core::Task<core::Status> run_checked(Session& session, Step step, codec::CommandBuilder command, DataSink sink = {},
                                     Accept accept = Accept::ok);

}  // namespace pelory::imap

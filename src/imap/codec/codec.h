#pragma once
// The IMAP codec in one include. Three layers that know nothing of each other's jobs: the framer (byte chunks →
// whole responses), the parser (one response → a value tree) and the typed decoders (→ FETCH items, LIST entries,
// …), plus the command writer. Failures are AppError Imap texts "parse: …" and "validate: …".
#include "imap/codec/decode.h"
#include "imap/codec/frame.h"
#include "imap/codec/framer.h"
#include "imap/codec/parser.h"
#include "imap/codec/value.h"
#include "imap/codec/writer.h"

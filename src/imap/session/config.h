#pragma once
// The settings of one IMAP server as the page sends them with every IMAP command. Nothing is normalised when the
// record is read: host, port, username and password reach the connection unchanged. The record and its reader
// are the five server fields that SMTP settings share (missing security: TLS from the first byte).
#include <nlohmann/json.hpp>

#include "core/result.h"
#include "net/server_config.h"

namespace pelory::imap {

using Security = net::Security;
using ImapConfig = net::ImapConfig;  // the password may be the OAuth password marker
using net::security_display_name;
using net::security_json_text;

// The object form (unknown members skipped, "security" defaulting to ssl) or the array form (4 or 5 elements),
// with the reader's text as a Json error.
core::Result<ImapConfig> read_imap_config(const nlohmann::json& v);

}  // namespace pelory::imap

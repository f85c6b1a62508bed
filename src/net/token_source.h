#pragma once
// What a mail login presents for a password: nothing (a plain password), an access token, or the sign-in's error.
// The IMAP and SMTP connectors take one from above; the process's is wired at start-up (the OAuth token cache),
// and until then every password is a plain one.
#include <functional>
#include <optional>
#include <string>

#include "core/async.h"
#include "core/result.h"

namespace pelory::net {

using TokenSource =
    std::function<core::Task<core::Result<std::optional<std::string>>>(std::string password, std::string host)>;

void set_token_source(TokenSource source);
// The source wired at start-up, else one that answers nothing for every password.
TokenSource token_source();
// source if it is set, else the process's, looked up when a login asks (start-up may wire it later).
TokenSource token_source_or_process(TokenSource source);

}  // namespace pelory::net

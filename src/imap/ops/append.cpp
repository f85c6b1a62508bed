#include "imap/ops/append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "imap/pool/pool.h"
#include "parser/body.h"

namespace pelory::imap {

namespace {

core::AppError append_error(std::string_view folder, const core::AppError& e) {
  return core::AppError::imap(fmt::format("append to {}: {}", folder, e.text()));
}

core::AppError errno_error(int err) { return core::AppError::io(std::error_code(err, std::system_category())); }

// What a path that is not a regular file names, for the refusal.
std::string_view file_type_text(mode_t mode) {
  if (S_ISDIR(mode)) return "Is a directory";
  if (S_ISFIFO(mode)) return "Is a named pipe, not a file";
  if (S_ISCHR(mode)) return "Is a character device, not a file";
  if (S_ISBLK(mode)) return "Is a block device, not a file";
  if (S_ISSOCK(mode)) return "Is a socket, not a file";
  return "Is not a regular file";
}

// The whole file, read at once with plain blocking reads: an import is one file the user chose. Only a regular
// file (links followed) is read, and no more of it than a message may have, so that a pipe or a device cannot
// fill the memory.
core::Result<std::string> read_whole_file(const std::string& path) {
  // Non-blocking open, so that a named pipe without a writer does not hold the command; reads of a regular file
  // ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno_error(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno_error(errno);
  if (!S_ISREG(st.st_mode)) return core::AppError::io(std::string(file_type_text(st.st_mode)));
  constexpr std::size_t limit = parser::BodyLimits::max_message_bytes;
  auto too_large = [] {
    return core::AppError::io(fmt::format("The file is larger than the {} MiB a message may have", limit >> 20));
  };
  if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large();
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<std::size_t>(n) > limit) return too_large();
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

core::Result<codec::Command> append_command(std::string tag, std::string_view folder,
                                            std::span<const std::string> flags, std::string_view content) {
  codec::CommandBuilder b(std::move(tag));
  b.word("APPEND").quoted(folder);
  if (!flags.empty()) b.flags(flags);
  // Synchronising even where LITERAL+ is offered: a refused folder must not cost the upload of the message.
  b.literal(content, false);
  return b.build();
}

core::Task<core::Result<Appended>> append_session(Session& session, std::string folder,
                                                  std::vector<std::string> flags, std::string_view content) {
  auto cmd = append_command(session.next_tag(), folder, flags, content);
  if (!cmd) co_return append_error(folder, cmd.error());
  // The session writes the literal when the continuation request arrives; a completion that comes first ends
  // the command with the message unsent.
  auto reply = co_await session.run(std::move(cmd).value());
  if (!reply) co_return append_error(folder, reply.error());
  if (auto refused = reply->refusal()) co_return append_error(folder, *refused);
  co_return codec::append_uid(reply->completion);
}

core::Task<core::Result<Appended>> append_message(ConnectionPool& pool, ImapConfig config, std::string folder,
                                                  std::string content, std::vector<std::string> flags) {
  // Shared, never changed: a second run of the operation reads the same bytes.
  auto bytes = std::make_shared<const std::string>(std::move(content));
  SessionOperation<Appended> op = [folder = std::move(folder), flags = std::move(flags), bytes](Session& s) {
    return append_session(s, folder, flags, *bytes);
  };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  co_return r;
}

core::Task<core::Result<Appended>> append_message(ImapConfig config, std::string folder, std::string content,
                                                  std::vector<std::string> flags) {
  auto r = co_await append_message(default_pool(), std::move(config), std::move(folder), std::move(content),
                                   std::move(flags));
  co_return r;
}

core::Task<core::Status> import_eml(ConnectionPool& pool, ImapConfig config, std::string folder, std::string path) {
  auto bytes = read_whole_file(path);
  if (!bytes) co_return std::move(bytes).error();
  std::vector<std::string> no_flags;
  auto r = co_await append_message(pool, std::move(config), std::move(folder), std::move(bytes).value(),
                                   std::move(no_flags));
  if (!r) co_return std::move(r).error();
  co_return core::ok_status();
}

}  // namespace pelory::imap

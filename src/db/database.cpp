#include "db/database.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "parser/json_text.h"

namespace pelory::db {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// "$N" with N from 1, no leading zero; anything else (?, ?N, :x, @x, $x) is not ours.
std::optional<std::size_t> dollar_number(const char* name) {
  if (!name || name[0] != '$' || name[1] < '1' || name[1] > '9') return std::nullopt;
  const std::string_view digits(name + 1);
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

const char* column_name(sqlite3_stmt* s, int c) {
  const char* name = sqlite3_column_name(s, c);
  if (!name) throw SqlError("out of memory");
  return name;
}

// Appends one column's value as JSON text.
void append_value(std::string& out, sqlite3_stmt* s, int c) {
  char buf[32];
  switch (sqlite3_column_type(s, c)) {
    case SQLITE_INTEGER: {
      const auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(s, c));
      out.append(buf, r.ptr);
      return;
    }
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(s, c);
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      const auto r = std::to_chars(buf, buf + sizeof buf, d);
      const std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
      out += digits;
      // Keep a REAL recognisable as one, as the JSON library writes it.
      if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
      return;
    }
    case SQLITE_TEXT: {
      // Escapes, and any invalid UTF-8 replaced, as the JSON library writes them.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
      parser::append_json_string(out, std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, c))));
      return;
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, c));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, c));
      out += '[';
      for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(p[i]));
        out.append(buf, r.ptr);
      }
      out += ']';
      return;
    }
    default:
      out += "null";
  }
}

nlohmann::json column_value(sqlite3_stmt* s, int c) {
  switch (sqlite3_column_type(s, c)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(s, c);
    case SQLITE_FLOAT:
      return sqlite3_column_double(s, c);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
      return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, c));
      return std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(s, c));
    }
    default:
      return nullptr;
  }
}

}  // namespace

// One use of a cached statement: binds the values and, whatever happens, resets the statement and
// drops its bindings afterwards (a statement left mid-way would hold its read transaction open).
class Database::Use {
 public:
  Use(sqlite3* db, Prepared& p, const nlohmann::json& values) : db_(db), p_(p) {
    if (!values.is_null() && !values.is_array()) throw SqlError("invalid arguments: values must be a list");
    const std::size_t given = values.is_array() ? values.size() : 0;
    try {
      for (std::size_t i = 0; i < p.value_of.size(); ++i) {
        const std::size_t v = p.value_of[i];
        if (v >= given) throw SqlError(fmt::format("no value for parameter ${} ({} values given)", v + 1, given));
        bind(static_cast<int>(i + 1), values[v]);
      }
    } catch (...) {
      sqlite3_clear_bindings(p_.stmt.get());
      throw;
    }
  }
  ~Use() {
    sqlite3_reset(p_.stmt.get());
    sqlite3_clear_bindings(p_.stmt.get());
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  sqlite3_stmt* stmt() const { return p_.stmt.get(); }

  // Steps to the end, handing each row to on_row.
  template <class F>
  void each_row(F&& on_row) {
    int rc;
    while ((rc = sqlite3_step(stmt())) == SQLITE_ROW) on_row(stmt());
    if (rc != SQLITE_DONE) throw_sqlite(db_);
  }

 private:
  // Texts are bound without copying: the values outlive the statement's use, and so do `texts_`.
  void bind(int index, const nlohmann::json& v) {
    sqlite3_stmt* s = stmt();
    int rc = SQLITE_OK;
    switch (v.type()) {
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded:
        rc = sqlite3_bind_null(s, index);
        break;
      case nlohmann::json::value_t::boolean:
        rc = sqlite3_bind_int(s, index, v.get<bool>() ? 1 : 0);
        break;
      case nlohmann::json::value_t::number_integer:
        rc = sqlite3_bind_int64(s, index, v.get<std::int64_t>());
        break;
      case nlohmann::json::value_t::number_unsigned: {
        // Beyond the signed 64-bit range SQLite itself reads an integer literal as a REAL; so do we.
        const auto u = v.get<std::uint64_t>();
        rc = u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? sqlite3_bind_int64(s, index, static_cast<std::int64_t>(u))
                 : sqlite3_bind_double(s, index, static_cast<double>(u));
        break;
      }
      case nlohmann::json::value_t::number_float:
        rc = sqlite3_bind_double(s, index, v.get<double>());
        break;
      case nlohmann::json::value_t::string: {
        const auto& text = v.get_ref<const std::string&>();
        rc = sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      case nlohmann::json::value_t::binary: {
        const auto& bytes = v.get_binary();
        rc = sqlite3_bind_blob64(s, index, bytes.data(), bytes.size(), SQLITE_STATIC);
        break;
      }
      case nlohmann::json::value_t::array:
      case nlohmann::json::value_t::object: {
        // Lists and objects are stored as their JSON text.
        const auto& text = texts_.emplace_back(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        rc = sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) throw_sqlite(db_);
  }

  sqlite3* db_;
  Prepared& p_;
  std::deque<std::string> texts_;  // a deque: growing it never moves the texts already bound
};

std::unique_ptr<Database> Database::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) {
    if (!db) throw SqlError("out of memory");
    throw_sqlite(db.get());
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // WAL on every open: what a new file must get, and nothing for a file already in WAL.
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON"})
    if (sqlite3_exec(db.get(), pragma, nullptr, nullptr, nullptr) != SQLITE_OK) throw_sqlite(db.get());
  return std::make_unique<Database>(std::move(db));
}

Database::~Database() = default;

Database::Prepared& Database::prepare(std::string_view query) {
  if (auto it = by_query_.find(query); it != by_query_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->second;
  }

  if (query.size() > static_cast<std::size_t>(INT_MAX)) throw SqlError("the query is too long");
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db_.get(), query.data(), static_cast<int>(query.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                         &tail) != SQLITE_OK)
    throw_sqlite(db_.get());
  Prepared p{Statement(raw), {}};
  if (!raw) throw SqlError("the query holds no statement");
  if (!holds_no_statement(std::string_view(tail, static_cast<std::size_t>(query.data() + query.size() - tail))))
    throw SqlError("the query holds more than one statement; send one statement per call");

  // SQLite numbers parameters by first appearance ("$9" before "$8" makes $9 the first); the name
  // says which value each one takes.
  const int count = sqlite3_bind_parameter_count(raw);
  p.value_of.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(raw, i);
    const auto n = dollar_number(name);
    if (!n) throw SqlError(fmt::format("parameter {} is not of the form $1, $2, ...", name ? name : "?"));
    p.value_of.push_back(*n - 1);
  }

  if (lru_.size() >= kCachedStatements) {
    by_query_.erase(lru_.back().first);
    lru_.pop_back();
  }
  lru_.emplace_front(std::string(query), std::move(p));
  by_query_.emplace(lru_.front().first, lru_.begin());
  return lru_.front().second;
}

std::string Database::select_json_text(std::string_view query, const nlohmann::json& values) {
  Prepared& prepared = prepare(query);
  Use use(db_.get(), prepared, values);
  std::string out;
  // Room for the last answer and a little more, so that a large answer is not copied as it grows.
  out.reserve(prepared.last_answer_bytes + prepared.last_answer_bytes / 16);
  out += '[';
  std::vector<std::string> keys;  // "name": of each column, read at the first row (a re-prepared
                                  // "SELECT *" may have gained columns since the statement was cached)
  use.each_row([&](sqlite3_stmt* s) {
    if (keys.empty()) {
      const int columns = sqlite3_column_count(s);
      for (int c = 0; c < columns; ++c) {
        std::string& key = keys.emplace_back();
        parser::append_json_string(key, std::string_view(column_name(s, c)));
        key += ':';
      }
      if (out.capacity() < 64 + keys.size() * 24) out.reserve(64 + keys.size() * 24);
    } else {
      out += ',';
    }
    out += '{';
    for (std::size_t c = 0; c < keys.size(); ++c) {
      if (c) out += ',';
      out += keys[c];
      append_value(out, s, static_cast<int>(c));
    }
    out += '}';
  });
  out += ']';
  prepared.last_answer_bytes = out.size();
  return out;
}

nlohmann::json Database::select_json(std::string_view query, const nlohmann::json& values) {
  Use use(db_.get(), prepare(query), values);
  nlohmann::json rows = nlohmann::json::array();
  use.each_row([&](sqlite3_stmt* s) {
    nlohmann::json row = nlohmann::json::object();
    const int columns = sqlite3_column_count(s);
    for (int c = 0; c < columns; ++c) row[column_name(s, c)] = column_value(s, c);
    rows.push_back(std::move(row));
  });
  return rows;
}

nlohmann::json Database::execute(std::string_view query, const nlohmann::json& values) {
  Use use(db_.get(), prepare(query), values);
  const auto before = sqlite3_total_changes64(db_.get());
  use.each_row([](sqlite3_stmt*) {});
  // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE; a statement that changed
  // nothing (DDL, a SELECT) must not report it.
  const auto rows = sqlite3_total_changes64(db_.get()) != before ? sqlite3_changes64(db_.get()) : 0;
  return nlohmann::json::array({rows, sqlite3_last_insert_rowid(db_.get())});
}

bool holds_no_statement(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      ++i;
    } else if (sql.compare(i, 2, "--") == 0) {
      const auto nl = sql.find('\n', i);
      if (nl == std::string_view::npos) return true;
      i = nl + 1;
    } else if (sql.compare(i, 2, "/*") == 0) {
      // SQLite lets an unterminated block comment run to the end.
      const auto end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) return true;
      i = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace pelory::db

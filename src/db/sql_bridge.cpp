#include "db/sql_bridge.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "db/database.h"
#include "db/migrator.h"
#include "db/sqlite_handle.h"

namespace pelory::db {
namespace {

void sqlite_log(void*, int code, const char* message) {
  // Schema-change retries are routine and SQLite recovers from them itself.
  if ((code & 0xff) == SQLITE_SCHEMA) return;
  log::warn(log::kSqlite, "({}) {}", code, message ? message : "");
}

// SQLite takes its log callback only before its first use in the process.
void route_sqlite_log() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_LOG, sqlite_log, nullptr); });
}

const nlohmann::json& require_object(const nlohmann::json& args) {
  if (!args.is_object()) throw SqlError("invalid arguments: expected an object");
  return args;
}

const std::string& text_arg(const nlohmann::json& args, const char* key) {
  const auto it = require_object(args).find(key);
  if (it == args.end() || !it->is_string()) throw SqlError(fmt::format("invalid arguments: {} must be a text", key));
  return it->get_ref<const std::string&>();
}

const nlohmann::json& values_arg(const nlohmann::json& args) {
  static const nlohmann::json none;
  const auto it = args.find("values");
  return it == args.end() ? none : *it;
}

}  // namespace

struct SqlBridge::Impl {
  // Shared with the callers' threads.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;

  // Owned by the bridge thread.
  struct Registration {
    std::string url;
    std::filesystem::path file;
    std::vector<Migration> migrations;
  };
  std::optional<Registration> registration;
  std::unique_ptr<Database> db;
  std::string open_url;

  std::thread worker;  // last: started once everything above exists

  Impl() : worker([this] { run(); }) {}

  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (jobs.empty()) break;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
    db.reset();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mu);
      jobs.push_back(std::move(job));
    }
    cv.notify_one();
  }

  // An answer: a JSON value, or rows already written as JSON text.
  struct Reply {
    nlohmann::json value;
    std::optional<std::string> json_text;
  };
  using Body = Reply (Impl::*)(const nlohmann::json& args, bool text_wanted);

  // Runs body on the bridge thread and answers once: its reply, or the text of whatever it threw.
  void post_call(nlohmann::json args, std::shared_ptr<ipc::Responder> r, Body body) {
    post([this, args = std::move(args), r = std::move(r), body] {
      auto* text_responder = dynamic_cast<JsonTextResponder*>(r.get());
      std::optional<Reply> reply;
      std::string error;
      try {
        reply = (this->*body)(args, text_responder != nullptr);
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = "unknown error";
      }
      try {
        if (!reply)
          r->reject(std::move(error));
        else if (reply->json_text)
          text_responder->resolve_json_text(std::move(*reply->json_text));
        else
          r->resolve(std::move(reply->value));
      } catch (...) {
        // A responder that throws has nobody left to tell.
      }
    });
  }

  Database& loaded(const nlohmann::json& args) {
    const std::string& url = text_arg(args, "db");
    if (!db || url != open_url) throw SqlError(fmt::format("database {} is not loaded", url));
    return *db;
  }

  Reply load(const nlohmann::json& args, bool) {
    const std::string& url = text_arg(args, "db");
    if (!registration || url != registration->url) throw SqlError(fmt::format("database {} is not registered", url));
    if (!db) {
      // The registered path, never one read back from the URL text.
      auto fresh = Database::open(registration->file);
      if (auto err = apply_migrations(fresh->handle(), registration->migrations)) throw SqlError(*err);
      db = std::move(fresh);
      open_url = url;
    }
    return {url, std::nullopt};
  }

  Reply select(const nlohmann::json& args, bool text_wanted) {
    Database& conn = loaded(args);
    const std::string& query = text_arg(args, "query");
    if (text_wanted) return {nullptr, conn.select_json_text(query, values_arg(args))};
    return {conn.select_json(query, values_arg(args)), std::nullopt};
  }

  Reply execute(const nlohmann::json& args, bool) {
    return {loaded(args).execute(text_arg(args, "query"), values_arg(args)), std::nullopt};
  }

  Reply close(const nlohmann::json& args, bool) {
    loaded(args);
    db.reset();
    open_url.clear();
    return {nullptr, std::nullopt};
  }
};

SqlBridge::SqlBridge() {
  route_sqlite_log();
  impl_ = std::make_unique<Impl>();
}

SqlBridge::~SqlBridge() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_one();
  // The queued calls still run; a responder that ends the process from the bridge thread must not
  // wait on itself.
  if (impl_->worker.get_id() == std::this_thread::get_id())
    impl_->worker.detach();
  else
    impl_->worker.join();
}

void SqlBridge::register_database(std::string url, std::filesystem::path file, std::vector<Migration> migrations) {
  impl_->post([impl = impl_.get(), url = std::move(url), file = std::move(file),
               migrations = std::move(migrations)]() mutable {
    // A connection opened under another URL is not this registration's.
    if (impl->db && impl->open_url != url) {
      impl->db.reset();
      impl->open_url.clear();
    }
    impl->registration = Impl::Registration{std::move(url), std::move(file), std::move(migrations)};
  });
}

void SqlBridge::load(const nlohmann::json& args, std::shared_ptr<ipc::Responder> r) {
  impl_->post_call(args, std::move(r), &Impl::load);
}
void SqlBridge::select(const nlohmann::json& args, std::shared_ptr<ipc::Responder> r) {
  impl_->post_call(args, std::move(r), &Impl::select);
}
void SqlBridge::execute(const nlohmann::json& args, std::shared_ptr<ipc::Responder> r) {
  impl_->post_call(args, std::move(r), &Impl::execute);
}
void SqlBridge::close(const nlohmann::json& args, std::shared_ptr<ipc::Responder> r) {
  impl_->post_call(args, std::move(r), &Impl::close);
}

SqlBridge& bridge() {
  static SqlBridge instance;
  return instance;
}

}  // namespace pelory::db

/*
 * Supplies what the notebook tests share: an event sink that records, a local server that stands
 * in for the services, and a notes database in a temporary directory. Code under test finds the
 * server through environment variables and reaches the database through the callable from access()
 * or through the store itself. Tests write rows with add() and exec() and read results with
 * related(). These helpers take the store's lock themselves, so a test should release its own
 * guard before it calls one.
 */
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/notebook_call/notes_rows.h"
#include "core/event_sink.h"
#include "db/notebook_db.h"
#include "mock_http/mock_http_server.h"

namespace zelu::notebook::testing {

// Keeps an event as its name, a space and its payload, for example "reload-notes null". The mutex
// allows a command to emit from another thread.
struct RecordingSink : EventSink {
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    events.push_back(std::string(event) + " " + payload);
  }
  // Returns a copy and clears nothing, so events add up over the calls of a test.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

// Points the three services at one local server for the life of the fixture.
class ServicesOnMock {
public:
  // The server member is built before this body runs, so its address is known. The environment
  // belongs to the whole process: of two live instances, the later one decides.
  ServicesOnMock() {
    for (const char* var : {"ZELU_ANTHROPIC_BASE_URL", "ZELU_GEMINI_BASE_URL", "ZELU_OPENROUTER_BASE_URL"}) {
      setenv(var, server.base_url().c_str(), 1);
    }
  }
  // The body runs before the server member is destroyed, so the variables are gone before the
  // server is.
  ~ServicesOnMock() {
    for (const char* var : {"ZELU_ANTHROPIC_BASE_URL", "ZELU_GEMINI_BASE_URL", "ZELU_OPENROUTER_BASE_URL"}) {
      unsetenv(var);
    }
  }
  zelu::mock::MockHttpServer server;
};

// The notes database in a real SQLite file of its own, opened by the store.
class NotesFile {
public:
  NotesFile() {
    // mkdtemp writes the unique name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/zelu-notebook-XXXXXX";
    dir_ = mkdtemp(tmpl);
    auto opened = NotebookDb::open(dir_ / "zelu_notebook.sqlite");
    if (!opened) ADD_FAILURE() << opened.error();
    else db_ = std::move(opened.value());
  }
  ~NotesFile() {
    // Closes the database before its directory is deleted.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  void exec(const std::string& sql) {
    auto guard = db_->lock();
    char* err = nullptr;
    int rc = sqlite3_exec(guard.connection(), sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << sql;
    // On success err is still null, which sqlite3_free accepts.
    sqlite3_free(err);
  }

  // Inserts a note; a null pointer stands for SQL NULL.
  void add(const std::string& id, long long created_at, const char* title, const char* tags, const char* text,
           const char* answer, const char* subject = nullptr) {
    auto guard = db_->lock();
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(guard.connection(),
                                 "INSERT INTO notes (id, type, created_at, title, tags, text, answer, subject) "
                                 "VALUES (?1, 'text', ?2, ?3, ?4, ?5, ?6, ?7)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, created_at);
    const char* texts[] = {title, tags, text, answer, subject};
    for (int i = 0; i < 5; ++i) {
      // SQLite treats a parameter left unbound as NULL. Title, at index 0, goes to ?3 and subject,
      // at index 4, to ?7. An empty string is bound and stays distinct from NULL.
      if (texts[i]) sqlite3_bind_text(st, i + 3, texts[i], -1, SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }

  // The stored related_notes of a note: its text, "NULL", or "<no row>".
  std::string related(const std::string& id) {
    auto guard = db_->lock();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(guard.connection(), "SELECT related_notes FROM notes WHERE id = ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    std::string out = "<no row>";
    if (sqlite3_step(st) == SQLITE_ROW) {
      // The text is copied into out before the finalize below, which ends the life of SQLite's
      // pointer.
      out = sqlite3_column_type(st, 0) == SQLITE_NULL ? "NULL"
                                                      : reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  }

  // Holds the guard only while work runs, so the connection is free between two calls. The
  // callable keeps a pointer to this object and must not outlive it.
  WithNotesDb access() {
    return [this](const std::function<void(sqlite3*)>& work) {
      auto guard = db_->lock();
      work(guard.connection());
    };
  }

  NotebookDb& notebook() { return *db_; }
  // The guard is gone once this returns, so the caller has the connection without the lock. Use it
  // only while no other thread works with the database.
  sqlite3* raw() { return db_->lock().connection(); }

private:
  std::filesystem::path dir_;
  std::unique_ptr<NotebookDb> db_;
};

}  // namespace zelu::notebook::testing

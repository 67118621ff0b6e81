#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "commands/notebook_call/notes_rows.h"
#include "core/event_sink.h"
#include "mock_http/mock_http_server.h"

namespace zelu::notebook::testing {

struct RecordingSink : EventSink {
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    events.push_back(std::string(event) + " " + payload);
  }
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
  ServicesOnMock() {
    for (const char* var : {"ZELU_ANTHROPIC_BASE_URL", "ZELU_GEMINI_BASE_URL", "ZELU_OPENROUTER_BASE_URL"}) {
      setenv(var, server.base_url().c_str(), 1);
    }
  }
  ~ServicesOnMock() {
    for (const char* var : {"ZELU_ANTHROPIC_BASE_URL", "ZELU_GEMINI_BASE_URL", "ZELU_OPENROUTER_BASE_URL"}) {
      unsetenv(var);
    }
  }
  zelu::mock::MockHttpServer server;
};

// A notes table in a real SQLite file of its own, behind one lock.
class NotesFile {
public:
  NotesFile() {
    char tmpl[] = "/tmp/zelu-notebook-XXXXXX";
    dir_ = mkdtemp(tmpl);
    EXPECT_EQ(sqlite3_open((dir_ / "zelu_notebook.sqlite").c_str(), &db_), SQLITE_OK);
    exec("CREATE TABLE notes (id TEXT PRIMARY KEY, type TEXT NOT NULL, screenshot TEXT, text TEXT, question TEXT, "
         "subject TEXT, source_app TEXT, created_at INTEGER NOT NULL, starred BOOLEAN NOT NULL DEFAULT 0, "
         "title TEXT, tags TEXT, format TEXT, answer TEXT, related_notes TEXT)");
  }
  ~NotesFile() {
    sqlite3_close(db_);
    std::filesystem::remove_all(dir_);
  }

  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
  }

  // Inserts a note; a null pointer stands for SQL NULL.
  void add(const std::string& id, long long created_at, const char* title, const char* tags, const char* text,
           const char* answer, const char* subject = nullptr) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_,
                                 "INSERT INTO notes (id, type, created_at, title, tags, text, answer, subject) "
                                 "VALUES (?1, 'text', ?2, ?3, ?4, ?5, ?6, ?7)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, created_at);
    const char* texts[] = {title, tags, text, answer, subject};
    for (int i = 0; i < 5; ++i) {
      if (texts[i]) sqlite3_bind_text(st, i + 3, texts[i], -1, SQLITE_TRANSIENT);
    }
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }

  // The stored related_notes of a note: its text, "NULL", or "<no row>".
  std::string related(const std::string& id) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "SELECT related_notes FROM notes WHERE id = ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    std::string out = "<no row>";
    if (sqlite3_step(st) == SQLITE_ROW) {
      out = sqlite3_column_type(st, 0) == SQLITE_NULL ? "NULL"
                                                      : reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  }

  WithNotesDb access() {
    return [this](const std::function<void(sqlite3*)>& work) {
      std::lock_guard lock(mutex_);
      work(db_);
    };
  }

  std::mutex& mutex() { return mutex_; }
  sqlite3* raw() { return db_; }

private:
  std::filesystem::path dir_;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

}  // namespace zelu::notebook::testing

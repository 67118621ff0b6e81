#pragma once

// The notes database: its file, schema, additive migrations and the one
// shared connection through which every database operation runs.

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/result.h"
#include "db/note_list.h"

namespace zelu {

inline constexpr const char kNotebookFileName[] = "zelu_notebook.sqlite";

// One SQLite connection inside one lock. The connection is opened without
// SQLite's own mutex, so the lock is its only serialisation: take it with
// lock() and hold the guard for the whole statement sequence.
class NotebookDb {
public:
  class Guard {
  public:
    sqlite3* connection() const { return db_; }

  private:
    friend class NotebookDb;
    Guard(std::mutex& m, sqlite3* db) : lock_(m), db_(db) {}
    std::unique_lock<std::mutex> lock_;
    sqlite3* db_;
  };

  // Opens (creating when missing) the database file, creates the tables and
  // runs the migrations, the last of which puts the notes' list rows in
  // place; filling them from the notes is left to fill_note_list_step.
  // Fails with SQLite's error text of the open or of a CREATE statement; a
  // failure of a migration is not one.
  static Result<std::unique_ptr<NotebookDb>> open(const std::filesystem::path& file);

  NotebookDb(const NotebookDb&) = delete;
  NotebookDb& operator=(const NotebookDb&) = delete;
  ~NotebookDb();

  Guard lock() { return Guard(mutex_, db_); }

  // Whether the notes list can be read from its list rows (see note_list.h);
  // until they are filled it is read from the notes themselves.
  bool has_note_list() const { return note_list_ == NoteListState::ready; }

  // Copies one batch of notes into the list rows under the lock; true while
  // notes are left to copy. A file with many notes from before the list
  // rows takes many batches: run them where they hold up nothing, one at a
  // time between the other users of the connection.
  bool fill_note_list_step();

private:
  NotebookDb(sqlite3* db, NoteListState note_list) : db_(db), note_list_(note_list) {}
  std::mutex mutex_;
  sqlite3* db_;
  std::atomic<NoteListState> note_list_;
};

// The set-up's first step: the database in the application's data folder.
// When the data folder cannot be found or created the process ends here
// (message on standard error, exit code 101); otherwise answers the opened
// database or SQLite's error text.
Result<std::shared_ptr<NotebookDb>> open_database();

}  // namespace zelu

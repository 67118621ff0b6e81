// get_notes over a large notes database.
//   store_bench generate FILE        builds FILE: 10,000 notes, ~20 KB HTML and
//                                    a ~300 KB screenshot each
//   store_bench once FILE            opens FILE, runs get_notes, writes its
//                                    JSON answer to standard output
//   store_bench repeat FILE N        the same N times in one process; prints
//                                    the median time of the command in ms
//   store_bench plain FILE           like once, but the file opened read-only,
//                                    so the answer comes from the notes table
//                                    itself instead of the list rows
//   store_bench migrate FILE         takes the list rows away, then times the
//                                    open that puts them in place, the fill
//                                    that copies the notes into them and its
//                                    longest batch (in ms), and counts the
//                                    batches
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/uuid.h"
#include "db/notes.h"

namespace {

constexpr int kNotes = 10000;

int generate(const char* file) {
  auto db = zelu::NotebookDb::open(file);
  if (!db) {
    std::fprintf(stderr, "generate: %s\n", db.error().c_str());
    return 1;
  }
  std::mt19937_64 rng(42);
  std::string raw(225 * 1024, '\0');  // ~300 KB once in base64
  std::string html;
  const char* para =
      "<p>The derivative of <em>x&sup2; sin x</em> is 2x sin x + x&sup2; cos x, by the product "
      "rule; integrate by parts twice to find &int; e<sup>x</sup> cos x dx.</p>\n";
  while (html.size() < 20 * 1024) html += para;
  auto guard = db.value()->lock();
  sqlite3* conn = guard.connection();
  sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(conn,
                     "INSERT INTO notes (id, type, screenshot, text, question, subject, "
                     "source_app, created_at, starred, title, tags, format, answer, "
                     "related_notes) VALUES (?1, 'screenshot', ?2, ?3, ?4, ?5, 'Zelu', ?6, ?7, "
                     "?8, '[\"calculus\",\"exam\"]', 'html', ?9, '[]')",
                     -1, &st, nullptr);
  for (int i = 0; i < kNotes; ++i) {
    for (std::size_t k = 0; k + 8 <= raw.size(); k += 8) {
      std::uint64_t v = rng();
      std::memcpy(&raw[k], &v, 8);
    }
    std::string shot = zelu::base64_encode(raw);
    std::string id = zelu::new_uuid_v4();
    std::string title = "Note " + std::to_string(i);
    std::string subject = "Subject " + std::to_string(i % 12);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, shot.data(), static_cast<int>(shot.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, html.data(), static_cast<int>(html.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 4, "What does the product rule give here?", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 5, subject.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 6, 1700000000000LL + i * 60000LL);
    sqlite3_bind_int(st, 7, i % 3 == 0);
    sqlite3_bind_text(st, 8, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 9, "**Answer.** Apply the product rule.", -1, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) {
      std::fprintf(stderr, "generate: %s\n", sqlite3_errmsg(conn));
      return 1;
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  if (sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "generate: %s\n", sqlite3_errmsg(conn));
    return 1;
  }
  return 0;
}

// The whole command as the bridge runs it: get_notes and its JSON answer.
zelu::Result<std::string> run_command(zelu::NotebookDb& db) {
  auto notes = zelu::get_notes(db);
  if (!notes) return zelu::Result<std::string>::err(notes.error());
  return zelu::encode_json(notes.value());
}

int once(const std::string& file) {
  auto db = zelu::NotebookDb::open(file);
  if (!db) return 1;
  auto text = run_command(*db.value());
  if (!text) {
    std::fprintf(stderr, "get_notes: %s\n", text.error().c_str());
    return 1;
  }
  std::fwrite(text.value().data(), 1, text.value().size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

int repeat(const char* file, int n) {
  auto db = zelu::NotebookDb::open(file);
  if (!db) return 1;
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (int i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto text = run_command(*db.value());
    auto t1 = std::chrono::steady_clock::now();
    if (!text) {
      std::fprintf(stderr, "get_notes: %s\n", text.error().c_str());
      return 1;
    }
    bytes = text.value().size();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.1f %zu\n", ms[ms.size() / 2], bytes);
  return 0;
}

int migrate(const char* file) {
  {
    sqlite3* db = nullptr;
    if (sqlite3_open(file, &db) != SQLITE_OK) return 1;
    const char* drop =
        "BEGIN; DROP TRIGGER IF EXISTS note_list_insert; DROP TRIGGER IF EXISTS note_list_update; "
        "DROP TRIGGER IF EXISTS note_list_delete; DROP TABLE IF EXISTS note_list; "
        "DROP TABLE IF EXISTS note_list_fill; COMMIT";
    char* err = nullptr;
    if (sqlite3_exec(db, drop, nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "migrate: %s\n", err ? err : "");
      sqlite3_close(db);
      return 1;
    }
    sqlite3_close(db);
  }
  using ms = std::chrono::duration<double, std::milli>;
  auto t0 = std::chrono::steady_clock::now();
  auto db = zelu::NotebookDb::open(file);
  auto t1 = std::chrono::steady_clock::now();
  if (!db) {
    std::fprintf(stderr, "migrate: %s\n", db.error().c_str());
    return 1;
  }
  // The fill, a batch at a time as the ordered worker runs it.
  double longest = 0;
  int batches = 0;
  for (bool more = true; more; ++batches) {
    auto b0 = std::chrono::steady_clock::now();
    more = db.value()->fill_note_list_step();
    longest = std::max(longest, ms(std::chrono::steady_clock::now() - b0).count());
  }
  auto t2 = std::chrono::steady_clock::now();
  if (!db.value()->has_note_list()) {
    std::fprintf(stderr, "migrate: the list rows were not made\n");
    return 1;
  }
  std::printf("%.0f %.0f %.1f %d\n", ms(t1 - t0).count(), ms(t2 - t1).count(), longest, batches);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "generate") == 0) return generate(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "once") == 0) return once(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "plain") == 0) return once(std::string("file:") + argv[2] + "?mode=ro");
  if (argc >= 3 && std::strcmp(argv[1], "migrate") == 0) return migrate(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "repeat") == 0) return repeat(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: store_bench generate|once|plain|migrate FILE | repeat FILE N\n");
  return 2;
}

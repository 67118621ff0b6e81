#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/event_sink.h"
#include "db/notebook_db.h"

namespace zelu::testing {

// A fresh folder under the system temporary folder, removed afterwards.
class TempDir {
public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zelu-store-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Records every event in order.
class RecordingSink : public EventSink {
public:
  using Event = std::pair<std::string, std::string>;
  void emit(std::string_view event, std::string payload_json) override {
    events.emplace_back(std::string(event), std::move(payload_json));
  }
  std::vector<Event> take() { return std::exchange(events, {}); }
  std::vector<Event> events;
};

// Runs SQL text on a held connection and fails the test on error.
inline void exec_sql(NotebookDb& db, const std::string& sql) {
  auto guard = db.lock();
  char* err = nullptr;
  int rc = sqlite3_exec(guard.connection(), sql.c_str(), nullptr, nullptr, &err);
  ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
}

}  // namespace zelu::testing

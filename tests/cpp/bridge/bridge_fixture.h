#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_sink.h"
#include "lib/app_state.h"
#include "lib/dispatch.h"
#include "lib/task_pool.h"
#include "platform/key_protection.h"
#include "platform/opener.h"

namespace zelu::testing {

class RecordingEvents final : public EventSink {
public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Stands in for the desktop keyring: sealing is a reversible prefix.
class PrefixKeys final : public platform::KeyProtection {
public:
  Result<std::string> protect(std::string_view key) override { return "sealed:" + std::string(key); }
  std::optional<std::string> unprotect(std::string_view stored) override {
    if (stored.starts_with("sealed:")) return std::string(stored.substr(7));
    return std::string(stored);
  }
};

// Records what would have been handed to the desktop; fails on request.
class RecordingOpener final : public platform::Opener {
public:
  struct Request {
    std::string what;  // "uri", "path" or "spawn"
    std::string target;
    std::vector<std::string> args;
    bool operator==(const Request&) const = default;
  };

  Status open_uri(const std::string& uri) override { return record({"uri", uri, {}}); }
  Status open_path(const std::string& path) override { return record({"path", path, {}}); }
  Status spawn_detached(const std::string& program, const std::vector<std::string>& args) override {
    return record({"spawn", program, args});
  }

  std::vector<Request> requests;
  std::optional<std::string> fail_with;

private:
  Status record(Request r) {
    requests.push_back(std::move(r));
    if (fail_with) return Status::err(*fail_with);
    return ok_status();
  }
};

// Answers of calls, in the order they arrived, with the thread that gave them.
class AnswerLog {
public:
  struct Entry {
    std::string tag;
    Answer answer;
    std::thread::id thread;
  };

  Responder responder(std::string tag) {
    return Responder([this, tag = std::move(tag)](Answer a) {
      {
        std::lock_guard lock(mutex_);
        entries_.push_back({tag, std::move(a), std::this_thread::get_id()});
      }
      changed_.notify_all();
    });
  }

  // Waits until `count` answers arrived (false on time-out). The limit only
  // stops a hung test: a 64 MiB image took over 70 s on a loaded machine.
  bool wait_for(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(300)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return entries_.size() >= count; });
  }

  std::vector<Entry> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

// An application state with a worker pool, the ordered worker, recording
// events and opener.
class BridgeTest : public ::testing::Test {
protected:
  BridgeTest() {
    state.events = &events;
    state.opener = &opener;
    state.tasks = &pool;
    state.ordered = &ordered;
    state.capture = &capture;
  }

  // Sends one invoke message; returns whether the dispatcher handled it.
  bool send(const std::string& name, nlohmann::json args, const std::string& tag = "",
            bool byte_payload = false) {
    InvokeMessage m;
    m.command = name;
    m.args = std::move(args);
    m.byte_payload = byte_payload;
    m.responder = log.responder(tag.empty() ? name : tag);
    return dispatch_command(state, m);
  }

  // Sends one message and waits for its answer.
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    std::size_t before = log.entries().size();
    EXPECT_TRUE(send(name, std::move(args))) << name;
    EXPECT_TRUE(log.wait_for(before + 1)) << name;
    auto all = log.entries();
    return all.size() > before ? all[before].answer : rejected_answer("no answer");
  }

  static std::string error_of(const Answer& a) {
    EXPECT_FALSE(a.ok) << a.json;
    auto j = nlohmann::json::parse(a.json);
    return j.is_string() ? j.get<std::string>() : a.json;
  }

  RecordingEvents events;
  RecordingOpener opener;
  AnswerLog log;
  AppState state;
  TaskPool pool{4};
  TaskPool ordered{1};
  TaskPool capture{1};
};

}  // namespace zelu::testing

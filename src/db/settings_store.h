#pragma once

// The key-value settings store kept in one JSON file (zelu_settings.json in
// the application's data folder). Reads are answered from memory; the file is
// read once, at the first successful open; every save rewrites the whole file
// atomically. Members the program does not know are kept. Safe to use from
// any thread: each operation runs under the store's lock.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/key_protection.h"

namespace zelu {

inline constexpr const char kSettingsFileName[] = "zelu_settings.json";

class SettingsStore {
public:
  using Json = nlohmann::ordered_json;
  // Finds the folder that holds the settings file; may fail.
  using FolderResolver = std::function<Result<std::filesystem::path>()>;

  SettingsStore(FolderResolver folder, platform::KeyProtection& keys,
                std::string file_name = kSettingsFileName);

  // Opens the store: the first success loads the file (a missing, unreadable
  // or malformed file gives an empty store). Fails while the data folder
  // cannot be determined.
  Status open();

  // A copy of the stored value; nothing when absent or the store cannot open.
  std::optional<Json> get(std::string_view key);
  // Replaces (or adds) a value in memory. Needs a successful open().
  void set(std::string_view key, Json value);
  // Writes the whole store to its file, creating the folder when missing.
  Status save();

  platform::KeyProtection& keys() { return keys_; }
  // The file's path once the store has opened.
  std::optional<std::filesystem::path> file_path();

private:
  Status open_locked();

  std::mutex mutex_;
  FolderResolver folder_;
  platform::KeyProtection& keys_;
  std::string file_name_;
  bool loaded_ = false;
  std::filesystem::path dir_;
  Json values_ = Json::object();
};

// The program's settings store of zelu_settings.json in the application's
// data folder, with the user's key protection: one object for the life of
// the process, shared by every caller.
SettingsStore& app_settings_store();

// The set-up's open: the shared store, or the store's error text unchanged.
Result<SettingsStore*> open_settings_store();

}  // namespace zelu

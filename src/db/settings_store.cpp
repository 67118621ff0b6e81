/*
 * Holds the settings as one JSON object in memory, backed by one file. get, set and save take the
 * mutex and then go through open_locked, so whichever runs first loads the file and later calls
 * work on values_. A change made by set reaches the disk only with the next save.
 */
#include "db/settings_store.h"

#include <fstream>
#include <sstream>

#include "platform/data_dir.h"

namespace zelu {

SettingsStore::SettingsStore(FolderResolver folder, platform::KeyProtection& keys,
                             std::string file_name)
    : folder_(std::move(folder)), keys_(keys), file_name_(std::move(file_name)) {}

Status SettingsStore::open() {
  std::lock_guard lock(mutex_);
  return open_locked();
}

Status SettingsStore::open_locked() {
  // loaded_ turns true only once the folder is known, so a failed lookup is tried again by the
  // next call.
  if (loaded_) return ok_status();
  auto dir = folder_();
  if (!dir) return Status::err(dir.error());
  dir_ = dir.value();
  loaded_ = true;
  values_ = Json::object();
  std::ifstream in(dir_ / file_name_, std::ios::binary);
  if (!in) return ok_status();
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text parses to a discarded value, which is no object, so
  // values_ stays empty.
  Json parsed = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) values_ = std::move(parsed);
  return ok_status();
}

std::optional<SettingsStore::Json> SettingsStore::get(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (!open_locked()) return std::nullopt;
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void SettingsStore::set(std::string_view key, Json value) {
  std::lock_guard lock(mutex_);
  if (!open_locked()) return;
  values_[std::string(key)] = std::move(value);
}

Status SettingsStore::save() {
  std::lock_guard lock(mutex_);
  if (auto st = open_locked(); !st) return st;
  std::string text;
  try {
    // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw.
    text = values_.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Status::err(e.what());
  }
  if (auto st = platform::create_private_dir(dir_); !st) return st;
  return platform::replace_file_atomically(dir_ / file_name_, text);
}

std::optional<std::filesystem::path> SettingsStore::file_path() {
  std::lock_guard lock(mutex_);
  // Asking for the path does not trigger the opening itself.
  if (!loaded_) return std::nullopt;
  return dir_ / file_name_;
}

SettingsStore& app_settings_store() {
  static SettingsStore store(&platform::app_data_dir, platform::user_key_protection());
  return store;
}

Result<SettingsStore*> open_settings_store() {
  SettingsStore& store = app_settings_store();
  if (auto st = store.open(); !st) return Result<SettingsStore*>::err(st.error());
  return &store;
}

}  // namespace zelu

#pragma once

#include "db/settings_store.h"
#include "lib/global_shortcuts.h"

namespace zelu {

// The shortcut texts of the program's settings file.
class StoreShortcutSettings final : public ShortcutSettings {
public:
  explicit StoreShortcutSettings(SettingsStore& store) : store_(store) {}
  std::optional<Texts> read() override;
  void write(const std::string& capture, const std::string& quick) override;

private:
  SettingsStore& store_;
};

}  // namespace zelu

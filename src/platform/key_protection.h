#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zelu::platform {

// Protects the provider keys kept in the settings file so that only the same
// user on the same machine can read them back.
class KeyProtection {
public:
  virtual ~KeyProtection() = default;

  // The protected text stored in place of a non-empty key; fails with the
  // system's error text.
  virtual Result<std::string> protect(std::string_view key) = 0;

  // The key text of a stored value: a protected value is opened, a value in
  // clear text is answered as it stands. Nothing when a protected value cannot
  // be opened here (another user's or machine's, damaged, or the protection
  // service is unreachable).
  virtual std::optional<std::string> unprotect(std::string_view stored) = 0;
};

// The current user's key protection for the application `application_id`.
// Protections of different application ids cannot open each other's values.
std::unique_ptr<KeyProtection> make_user_key_protection(std::string application_id);

// The program's own key protection (for the configured application identifier),
// shared for the life of the process and safe to use from any thread.
KeyProtection& user_key_protection();

}  // namespace zelu::platform

// Provider keys are sealed with a per-user master key that lives in the
// desktop's Secret Service (the keyring), never in the settings file. A sealed
// value is "zelu-sealed:v1:" followed by base64 of nonce || ciphertext, made
// with libsodium's secretbox (XSalsa20-Poly1305).
#include <libsecret/secret.h>
#include <sodium.h>

#include <array>
#include <mutex>
#include <optional>

#include "config/identity.h"
#include "core/base64.h"
#include "platform/key_protection.h"

namespace zelu::platform {
namespace {

constexpr std::string_view kSealedPrefix = "zelu-sealed:v1:";
constexpr std::string_view kWindowsPrefix = "dpapi:";

const SecretSchema* master_key_schema() {
  static const SecretSchema schema = {
      "com.zelu.ai.SettingsMasterKey",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

using MasterKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

class SecretServiceKeyProtection final : public KeyProtection {
public:
  explicit SecretServiceKeyProtection(std::string application_id)
      : application_id_(std::move(application_id)) {}

  ~SecretServiceKeyProtection() override {
    if (key_) sodium_memzero(key_->data(), key_->size());
  }

  Result<std::string> protect(std::string_view key) override {
    std::lock_guard lock(mutex_);
    auto master = master_key(/*create=*/true);
    if (!master) return Result<std::string>::err(master.error());
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + key.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(key.data()), key.size(), out,
                          master.value()->data());
    std::string text(kSealedPrefix);
    text += base64_encode(sealed);
    sodium_memzero(sealed.data(), sealed.size());
    return text;
  }

  std::optional<std::string> unprotect(std::string_view stored) override {
    if (stored.starts_with(kWindowsPrefix)) return std::nullopt;  // another system's protection
    if (!stored.starts_with(kSealedPrefix)) return std::string(stored);
    auto blob = base64_decode(stored.substr(kSealedPrefix.size()));
    constexpr std::size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (!blob || blob->size() < overhead) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto master = master_key(/*create=*/false);
    if (!master) return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(blob->data());
    std::string clear(blob->size() - overhead, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                   in + crypto_secretbox_NONCEBYTES,
                                   blob->size() - crypto_secretbox_NONCEBYTES, in,
                                   master.value()->data()) != 0) {
      return std::nullopt;
    }
    if (!g_utf8_validate(clear.data(), static_cast<gssize>(clear.size()), nullptr)) {
      return std::nullopt;
    }
    return clear;
  }

private:
  // The master key, looked up in the keyring once and then kept; with
  // `create` a key is made and stored when the keyring holds none yet. A
  // failed lookup never creates a key, so an unreachable keyring cannot cause
  // an existing key to be replaced.
  Result<const MasterKey*> master_key(bool create) {
    if (key_) return &*key_;
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(master_key_schema(), nullptr, &error,
                                               "application", application_id_.c_str(), nullptr);
    if (error) return keyring_error(error);
    if (found) {
      std::optional<std::string> raw = base64_decode(found);
      secret_password_free(found);
      if (!raw || raw->size() != crypto_secretbox_KEYBYTES) {
        if (raw) sodium_memzero(raw->data(), raw->size());
        return Result<const MasterKey*>::err("the keyring holds a malformed master key");
      }
      key_.emplace();
      std::copy(raw->begin(), raw->end(), key_->begin());
      sodium_memzero(raw->data(), raw->size());
      return &*key_;
    }
    if (!create) return Result<const MasterKey*>::err("no master key in the keyring");
    // A lookup also finds nothing when the key sits in a locked collection
    // (an unlock prompt that was dismissed or could not be shown). A new key
    // then would stand beside or replace it and every value sealed with the
    // old one would be lost; refuse instead.
    GList* existing = secret_password_search_sync(master_key_schema(), SECRET_SEARCH_ALL, nullptr,
                                                  &error, "application", application_id_.c_str(),
                                                  nullptr);
    if (error) {
      g_list_free_full(existing, g_object_unref);
      return keyring_error(error);
    }
    const bool locked_away = existing != nullptr;
    g_list_free_full(existing, g_object_unref);
    if (locked_away) {
      return Result<const MasterKey*>::err(
          "keyring: the collection that holds the master key is locked");
    }
    MasterKey fresh;
    crypto_secretbox_keygen(fresh.data());
    std::string text = base64_encode(
        std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()));
    std::string label = std::string(config::kProductName) + " settings master key";
    gboolean stored = secret_password_store_sync(master_key_schema(), SECRET_COLLECTION_DEFAULT,
                                                 label.c_str(), text.c_str(), nullptr, &error,
                                                 "application", application_id_.c_str(), nullptr);
    sodium_memzero(text.data(), text.size());
    if (!stored || error) {
      sodium_memzero(fresh.data(), fresh.size());
      if (error) return keyring_error(error);
      return Result<const MasterKey*>::err("the keyring refused to store the master key");
    }
    key_ = fresh;
    sodium_memzero(fresh.data(), fresh.size());
    return &*key_;
  }

  static Result<const MasterKey*> keyring_error(GError* error) {
    std::string message = std::string("keyring: ") + (error->message ? error->message : "error");
    g_error_free(error);
    return Result<const MasterKey*>::err(std::move(message));
  }

  std::string application_id_;
  std::mutex mutex_;
  std::optional<MasterKey> key_;
};

}  // namespace

std::unique_ptr<KeyProtection> make_user_key_protection(std::string application_id) {
  if (sodium_init() < 0) std::abort();
  return std::make_unique<SecretServiceKeyProtection>(std::move(application_id));
}

KeyProtection& user_key_protection() {
  static std::unique_ptr<KeyProtection> shared = make_user_key_protection(config::kIdentifier);
  return *shared;
}

}  // namespace zelu::platform

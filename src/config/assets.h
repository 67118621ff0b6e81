#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelu::config {

// One embedded file: its absolute path key ("/index.html",
// "/assets/index-1a2b3c4d.js"), its bytes as one complete Brotli stream, the
// size those bytes decompress to, and the content type it is served with.
struct AssetEntry {
  std::string_view path;
  const unsigned char* data;
  std::size_t stored_size;
  std::size_t original_size;
  std::string_view content_type;
};

// The table, sorted by path, no duplicate keys. It lies in the program image.
struct AssetTable {
  const AssetEntry* entries;
  std::size_t count;
};

// The web interface's build output, generated at build time (target zelu_assets).
const AssetTable& embedded_assets();

// The bytes every entry's stored data lies within (the smallest range that
// holds them all); empty for an empty table.
struct AssetStorage {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};
AssetStorage asset_storage(const AssetTable& table);

// Exact-key lookup; nullptr when the key is not in the table.
const AssetEntry* find_asset_entry(const AssetTable& table, std::string_view key);

// The entry decompressed; nullopt when its bytes are not a valid stream of
// the recorded size.
std::optional<std::string> decompress_asset(const AssetEntry& entry);

// A decompressed answer to a request.
struct Asset {
  std::string key;           // the table key that answered
  std::string content_type;
  std::string bytes;
};

// The key a request path is looked up under before the fallbacks: one
// trailing "/" dropped, percent escapes decoded, "" meaning "/index.html",
// and a leading "/" added when missing.
std::string asset_key_for_request(std::string_view request_path);

// Answers a request path: the key itself, then key + ".html", key +
// "/index.html", and finally "/index.html". nullopt only when even the page is
// missing (or an entry fails to decompress).
std::optional<Asset> lookup_asset(const AssetTable& table, std::string_view request_path);
std::optional<Asset> lookup_asset(std::string_view request_path);

// Content type by file extension, as the table records it.
std::string_view content_type_for_path(std::string_view path);

}  // namespace zelu::config

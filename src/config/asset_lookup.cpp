/*
 * Answers request paths from a sorted table of Brotli-compressed files. A path is first normalised
 * to a table key, then that key and its fallbacks are searched in turn, and the first entry found
 * is decompressed into a fresh string. The table is only read and nothing is cached, so each
 * lookup pays for its own decompression.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

namespace zelu::config {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" -> "A"; an escape that is not two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the input, so a cut-off "%4" at the end is copied unchanged.
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own step this passes the whole escape, so decoded output is not decoded
        // again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace

AssetStorage asset_storage(const AssetTable& table) {
  if (table.count == 0) return {};
  const unsigned char* first = table.entries[0].data;
  const unsigned char* end = first + table.entries[0].stored_size;
  for (std::size_t i = 1; i < table.count; ++i) {
    const AssetEntry& e = table.entries[i];
    if (e.data < first) first = e.data;
    if (e.data + e.stored_size > end) end = e.data + e.stored_size;
  }
  return {first, std::size_t(end - first)};
}

const AssetEntry* find_asset_entry(const AssetTable& table, std::string_view key) {
  const AssetEntry* begin = table.entries;
  const AssetEntry* end = table.entries + table.count;
  // The binary search relies on the table being sorted by the same string_view comparison; an
  // entry out of order could be missed.
  const AssetEntry* it = std::lower_bound(begin, end, key, [](const AssetEntry& e, std::string_view k) { return e.path < k; });
  if (it != end && it->path == key) return it;
  return nullptr;
}

std::optional<std::string> decompress_asset(const AssetEntry& entry) {
  std::string out(entry.original_size, '\0');
  std::size_t decoded = out.size();
  const auto rc = BrotliDecoderDecompress(entry.stored_size, entry.data, &decoded,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream that decodes to fewer bytes than recorded also fails, so no zero-padded tail is
  // returned.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.original_size) return std::nullopt;
  return out;
}

std::string asset_key_for_request(std::string_view request_path) {
  // The slash is dropped before decoding, so a final "%2F" survives as "/". A bare "/" becomes
  // empty here and ends up as "/index.html".
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) path = "index.html";
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return path;
}

std::optional<Asset> lookup_asset(const AssetTable& table, std::string_view request_path) {
  const std::string key = asset_key_for_request(request_path);
  // For "/notes" this tries "/notes", "/notes.html", "/notes/index.html", then "/index.html".
  const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (const AssetEntry* entry = find_asset_entry(table, candidate)) {
      auto bytes = decompress_asset(*entry);
      // A matching entry that fails to decompress ends the lookup; later candidates are not tried.
      if (!bytes) return std::nullopt;
      return Asset{std::string(entry->path), std::string(entry->content_type), std::move(*bytes)};
    }
  }
  return std::nullopt;
}

std::optional<Asset> lookup_asset(std::string_view request_path) {
  return lookup_asset(embedded_assets(), request_path);
}

}  // namespace zelu::config

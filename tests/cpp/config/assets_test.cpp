/*
 * Checks the table of web files built into the program, and the lookup that answers requests from
 * it, against the build directory on disk. A request is turned into a key, and the lookup then
 * falls back from ".html" to "/index.html" to the page itself, so an unknown path still gets a
 * successful answer. Tests that must notice a miss therefore compare the returned key or call
 * find_asset_entry, which has no such fallback. Fixture tables pin down the fallback order and the
 * storage range with known values, while the other tests walk the embedded table, comparing bytes,
 * types, names and the references between scripts.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/assets.h"
#include "config/web_origin.h"

namespace fs = std::filesystem;
using namespace zelu::config;

namespace {

// The build defines the macro as the directory of built files. It has to be the same build the
// table was made from, since sizes, bytes and hashed names are compared.
const fs::path kDist = ZELU_WEB_DIST_DIR;

std::string read_file(const fs::path& p) {
  // Binary mode keeps fonts and images byte for byte, with no line-ending conversion. A file that
  // cannot be opened comes back as an empty string, which is why callers assert that the page is
  // not empty.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string page_bytes() { return read_file(kDist / "index.html"); }

// Finds the entry script by the fixed parts of its name, because the hash in the middle changes
// with the content. It returns the first match in table order, or an empty string when there is
// none, so a caller must check before using substr on it.
std::string script_key() {
  for (std::size_t i = 0; i < embedded_assets().count; ++i) {
    const auto& e = embedded_assets().entries[i];
    if (e.path.starts_with("/assets/index-") && e.path.ends_with(".js")) return std::string(e.path);
  }
  return {};
}

}  // namespace

TEST(AssetLookup, RequestPathsThatYieldThePage) {
  const std::string page = page_bytes();
  ASSERT_FALSE(page.empty());
  struct Case {
    const char* request;
  };
  // The requests reach the page by different routes: "/index.html/" loses its slash, "/index"
  // gains ".html", "/%69ndex.html" decodes to the exact key, and "/nope" or a script with an
  // unknown hash ends at the last fallback. "/%zz" is no valid escape and must not make the lookup
  // fail.
  const Case cases[] = {{"/"}, {""}, {"/index.html"}, {"/index.html/"}, {"/index"}, {"index.html"},
                        {"/nope"}, {"/nope/"}, {"/assets/index-Zz9_-Zz9.js"}, {"/assets/KaTeX_Nothing.woff2"},
                        {"/%69ndex.html"}, {"/%zz"}, {"/#overlay"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto asset = lookup_asset(c.request);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->key, "/index.html");
    EXPECT_EQ(asset->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(asset->bytes, page);
  }
}

TEST(AssetLookup, ExactKeysAndPercentDecoding) {
  const std::string key = script_key();
  ASSERT_FALSE(key.empty());
  // The leading slash has to go before joining: with an absolute right-hand side, the path
  // operator would discard kDist and read from the root of the file system.
  const std::string script = read_file(kDist / key.substr(1));
  auto direct = lookup_asset(key);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->key, key);
  EXPECT_EQ(direct->content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(direct->bytes, script);

  // One trailing slash is dropped, not two.
  auto slash = lookup_asset(key + "/");
  ASSERT_TRUE(slash);
  EXPECT_EQ(slash->key, key);
  auto two = lookup_asset(key + "//");
  ASSERT_TRUE(two);
  // After one slash is dropped the path still ends in "/", which matches no script, so the answer
  // is the page.
  EXPECT_EQ(two->key, "/index.html");

  // "/assets/index-....js" with its letters percent-escaped.
  std::string escaped = "/assets/%69ndex-" + key.substr(std::string("/assets/index-").size());
  auto decoded = lookup_asset(escaped);
  ASSERT_TRUE(decoded);
  // "%69" is "i", so decoding restores the original key. Checking that an asset came back would
  // prove little, as a failed decode would yield the page; the key tells the two apart.
  EXPECT_EQ(decoded->key, key);
}

TEST(AssetLookup, KeyForRequest) {
  // These pairs test the mapping alone, without a table, so "/a/b" need not exist. A missing
  // leading slash is added and one trailing slash is dropped. Escapes are decoded when two hex
  // digits follow the percent sign ("%41%62" gives "Ab"); a cut-off "%2" or a non-hex "%g1" stays
  // as written.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/index.html"},          {"/", "/index.html"},       {"/index.html/", "/index.html"},
      {"a/b", "/a/b"},              {"/a%20b", "/a b"},         {"/a%2", "/a%2"},
      {"/%41%62", "/Ab"},           {"/x%g1", "/x%g1"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(asset_key_for_request(in), want);
  }
}

TEST(AssetLookup, FallbackOrderOnAFixtureTable) {
  // .html appended, then /index.html appended, then the page.
  auto pack = [](const std::string& s) {
    std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
    // The encoder reads n as the room available and overwrites it with the compressed length, so
    // the buffer is cut to n afterwards. Without that cut the stored size would include the zero
    // padding.
    std::size_t n = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                          reinterpret_cast<const uint8_t*>(s.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
  };
  // The table entries below point into these strings without owning them, so the strings must stay
  // alive and unchanged until the last lookup.
  const std::string page = pack("page"), about = pack("about"), docs = pack("docs"), bad = "not brotli";
  // Entries are listed in ascending path order, which the lookup relies on. The two numbers are
  // the stored size and the size after decompression, such as 5 for "about".
  const AssetEntry entries[] = {
      {"/about.html", reinterpret_cast<const unsigned char*>(about.data()), about.size(), 5, "text/html; charset=utf-8"},
      {"/broken.css", reinterpret_cast<const unsigned char*>(bad.data()), bad.size(), 40, "text/css; charset=utf-8"},
      {"/docs/index.html", reinterpret_cast<const unsigned char*>(docs.data()), docs.size(), 4, "text/html; charset=utf-8"},
      {"/index.html", reinterpret_cast<const unsigned char*>(page.data()), page.size(), 4, "text/html; charset=utf-8"},
  };
  const AssetTable table{entries, 4};
  // No entry is called "/about", so ".html" is tried and found. For "/docs" that step fails, as
  // there is no "/docs.html", and "/docs/index.html" answers instead.
  EXPECT_EQ(lookup_asset(table, "/about")->bytes, "about");
  EXPECT_EQ(lookup_asset(table, "/docs/")->bytes, "docs");
  EXPECT_EQ(lookup_asset(table, "/docs")->bytes, "docs");
  EXPECT_EQ(lookup_asset(table, "/elsewhere")->bytes, "page");
  // A damaged entry is not served as something else.
  EXPECT_FALSE(lookup_asset(table, "/broken.css").has_value());
  // Without a page nothing is answered.
  const AssetTable no_page{entries, 3};
  // A count of 3 leaves out "/index.html", the last entry of the array, so the final fallback
  // finds nothing.
  EXPECT_FALSE(lookup_asset(no_page, "/elsewhere").has_value());
}

TEST(EmbeddedAssets, EveryBuiltFileByteForByteWithItsType) {
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(kDist)) {
    // Directories are skipped, and the relative path gets a leading slash and forward slashes so
    // that it has the same form as a table key.
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), kDist).generic_string());
  }
  const AssetTable& table = embedded_assets();
  // Equal counts, strictly ascending paths (hence no duplicates) and the membership check in the
  // loop together prove that table and directory hold the same files. None of the three would be
  // enough alone.
  ASSERT_EQ(table.count, on_disk.size());
  std::set<std::string> types;
  for (std::size_t i = 0; i < table.count; ++i) {
    const AssetEntry& e = table.entries[i];
    SCOPED_TRACE(std::string(e.path));
    if (i > 0) {
      EXPECT_LT(table.entries[i - 1].path, e.path) << "table must be sorted for lookup";
    }
    ASSERT_TRUE(on_disk.count(std::string(e.path)));
    const std::string want = read_file(kDist / std::string(e.path.substr(1)));
    EXPECT_EQ(e.original_size, want.size());
    auto asset = lookup_asset(e.path);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->key, e.path);
    EXPECT_TRUE(asset->bytes == want);
    EXPECT_EQ(asset->content_type, content_type_for_path(e.path));
    types.insert(asset->content_type);
  }
  // The kinds the page is made of, each with the type a web view needs.
  for (const char* t : {"text/html; charset=utf-8", "text/javascript; charset=utf-8", "text/css; charset=utf-8",
                        "image/png", "image/svg+xml", "font/woff2", "font/woff", "font/ttf"}) {
    EXPECT_TRUE(types.count(t)) << t;
  }
}

TEST(EmbeddedAssets, PageCarriesThePolicyAndReferencesOnlyTableKeys) {
  const std::string page = lookup_asset("/")->bytes;
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                           std::string(content_security_policy()) + "\" />";
  EXPECT_NE(page.find(meta), std::string::npos) << page;
  // Every src/href of the page names an entry of the table.
  for (const std::string attr : {"src=\"", "href=\""}) {
    // The search resumes one character past the last hit; starting at the same position would find
    // it again and loop forever. The reference runs from just after the opening quote up to the
    // next quote.
    for (auto at = page.find(attr); at != std::string::npos; at = page.find(attr, at + 1)) {
      const auto start = at + attr.size();
      const std::string ref = page.substr(start, page.find('"', start) - start);
      SCOPED_TRACE(ref);
      EXPECT_NE(find_asset_entry(embedded_assets(), ref), nullptr);
    }
  }
}

TEST(ContentTypes, ByExtension) {
  // "/a/b.JS" shows that the case of the extension does not matter, and "/dir.d/noext" that a dot
  // in a directory name does not count as an extension.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"}, {"/a/b.JS", "text/javascript; charset=utf-8"},
      {"/x.css", "text/css; charset=utf-8"},      {"/i.png", "image/png"},
      {"/i.svg", "image/svg+xml"},                {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},                   {"/f.ttf", "font/ttf"},
      {"/noext", "application/octet-stream"},     {"/dir.d/noext", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(content_type_for_path(path), type) << path;
  }
}

TEST(EmbeddedAssets, ScriptsOneStylesheetAndTheMathFonts) {
  int scripts = 0, styles = 0, ttf = 0, woff = 0, woff2 = 0, root_files = 0;
  std::string stylesheet;
  const AssetTable& table = embedded_assets();
  for (std::size_t i = 0; i < table.count; ++i) {
    const std::string_view p = table.entries[i].path;
    if (!p.starts_with("/assets/")) {
      ++root_files;
      continue;
    }
    // Every file under /assets/ carries "-" and an 8-character content hash
    // (letters, digits, "-", "_") before its extension.
    const auto dot = p.rfind('.');
    // Keeps dot - 9 from wrapping below zero. In "/assets/a-12345678.js" the dot is at 18, so the
    // dash is expected at 9 and the hash fills 10 to 17.
    ASSERT_GT(dot, 9u) << p;
    EXPECT_EQ(p[dot - 9], '-') << p;
    for (char c : p.substr(dot - 8, 8)) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << p;
    }
    if (p.ends_with(".js")) ++scripts;
    if (p.ends_with(".css")) {
      ++styles;
      stylesheet = lookup_asset(p)->bytes;
    }
    if (p.starts_with("/assets/KaTeX_")) {
      ttf += p.ends_with(".ttf");
      woff += p.ends_with(".woff");
      woff2 += p.ends_with(".woff2");
      EXPECT_FALSE(p.starts_with("/assets/KaTeX_Size3-Regular-") && p.ends_with(".woff2"))
          << "the smallest face is written into the stylesheet";
    }
  }
  EXPECT_GE(scripts, 4);  // the entry and one view per window, at least
  EXPECT_EQ(styles, 1);
  EXPECT_EQ(ttf, 20);
  EXPECT_EQ(woff, 20);
  // One fewer than the other two formats, because the Size3-Regular face sits in the stylesheet as
  // a data URL, which is looked for below.
  EXPECT_EQ(woff2, 19);
  EXPECT_EQ(root_files, 3);  // the page, its icon and the application icon
  EXPECT_NE(stylesheet.find("data:font/woff2;base64,"), std::string::npos);
  EXPECT_TRUE(find_asset_entry(table, "/Zelu_icon_new.png"));
  EXPECT_TRUE(find_asset_entry(table, "/zelu.svg"));
}

// The page's script loads the rest on demand: every script and stylesheet
// that a loaded script names is in the table (an unknown path would be
// answered with the page itself), each window's view is reached, and no
// script is left that nothing loads.
TEST(EmbeddedAssets, EveryScriptThePageLoadsIsEmbedded) {
  const AssetTable& table = embedded_assets();
  const std::string page = lookup_asset("/")->bytes;
  // The group captures the bare file name, whichever prefix precedes it:
  // "./PopupWindow-AbCd1234.js" becomes the key "/assets/PopupWindow-AbCd1234.js".
  const std::regex named(R"re((?:\./|/assets/|assets/)([A-Za-z0-9_-]+-[A-Za-z0-9_-]{8}\.(?:js|css)))re");
  std::set<std::string> reached;
  std::deque<std::string> todo;
  auto note_refs = [&](const std::string& text, const std::string& from) {
    for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it) {
      const std::string key = "/assets/" + (*it)[1].str();
      EXPECT_NE(find_asset_entry(table, key), nullptr) << from << " names " << key;
      // A script is queued only when its key is new, so scripts that name each other cannot keep
      // the loop going. Stylesheets are recorded as reached but not searched for further names.
      if (reached.insert(key).second && key.ends_with(".js")) todo.push_back(key);
    }
  };
  note_refs(page, "/index.html");
  ASSERT_EQ(todo.size(), 1u) << "the page loads one script";
  EXPECT_EQ(todo.front(), script_key());
  while (!todo.empty()) {
    const std::string key = todo.front();
    todo.pop_front();
    const auto asset = lookup_asset(key);
    ASSERT_TRUE(asset && asset->key == key) << key;
    EXPECT_EQ(asset->content_type, "text/javascript; charset=utf-8") << key;
    note_refs(asset->bytes, key);
  }
  for (const char* view : {"/assets/CaptureOverlay-", "/assets/PopupWindow-", "/assets/NotebookWindow-"}) {
    EXPECT_TRUE(std::any_of(reached.begin(), reached.end(), [&](const std::string& k) { return k.starts_with(view); }))
        << view;
  }
  // The opposite direction: the walk showed that named files exist, and this shows that existing
  // scripts are named.
  for (std::size_t i = 0; i < table.count; ++i) {
    const std::string path(table.entries[i].path);
    if (path.ends_with(".js")) {
      EXPECT_TRUE(reached.count(path)) << path << " is loaded by nothing";
    }
  }
}

// The storage range holds every entry's bytes and nothing on either side
// of them, whatever order the entries lie in.
TEST(AssetStorage, SpansExactlyTheStoredBytesOfEveryEntry) {
  static const unsigned char bytes[64] = {};
  const AssetEntry reordered[] = {
      {"/b", bytes + 40, 10, 10, "text/plain"},
      {"/a", bytes + 8, 4, 4, "text/plain"},
      {"/c", bytes + 20, 1, 1, "text/plain"},
  };
  // The lowest start is offset 8 and the highest end is 40 + 10 = 50, which gives 42 bytes, gaps
  // included. Taking the first and last entries as bounds would fail here, since the array is not
  // in address order.
  const AssetStorage s = asset_storage(AssetTable{reordered, 3});
  EXPECT_EQ(s.data, bytes + 8);
  EXPECT_EQ(s.size, 42u);
  EXPECT_EQ(asset_storage(AssetTable{reordered, 0}).size, 0u);

  const AssetTable& table = embedded_assets();
  const AssetStorage all = asset_storage(table);
  for (std::size_t i = 0; i < table.count; ++i) {
    const AssetEntry& e = table.entries[i];
    EXPECT_GE(e.data, all.data) << e.path;
    EXPECT_LE(e.data + e.stored_size, all.data + all.size) << e.path;
  }
}

/*
 * Drives the save_temp_image and read_image_as_base64 commands through the bridge and compares
 * their answers with the files on disk. The tests built on the fixture share one runtime folder,
 * exported as XDG_RUNTIME_DIR, so what one of them leaves in the drag folder is still there for
 * the next. The other tests call the path and private-file helpers directly, each file test in a
 * temporary folder of its own. Faults are mostly compared by their full text, so changing the
 * wording of an error breaks these tests.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "bridge_fixture.h"
#include "commands/file_drop/temp_images.h"
#include "core/base64.h"
#include "platform/private_files.h"

namespace zelu {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Every test gets its own runtime folder, set before any worker starts.
class TempImages : public testing::BridgeTest {
protected:
  // Runs once for the whole suite, not once per test. mkdtemp writes the chosen name over the X
  // characters, so the template must be a writable array and is copied to runtime_ only
  // afterwards.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zelu-bridge-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    runtime_ = tmpl;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  // The error_code overload keeps a failed removal from throwing out of the teardown.
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(runtime_, ec);
  }

  // The name must match the folder the save command creates below XDG_RUNTIME_DIR; the round-trip
  // test compares the two.
  static std::string drag_folder() { return runtime_ + "/zelu_drag"; }

  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
  // before a command gets the path. A file of the same name is overwritten.
  static std::string write_file(const std::string& name, const std::string& bytes) {
    std::string path = runtime_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // A successful answer is a JSON string, so it has to be parsed to drop the quotes and escapes.
  // EXPECT is used because ASSERT cannot return from a function with a result.
  std::string saved_path(const Answer& a) {
    EXPECT_TRUE(a.ok) << a.json;
    return json::parse(a.json).get<std::string>();
  }

  static std::string runtime_;
};
std::string TempImages::runtime_;

// The length is given because the bytes contain zeros: without it the string would end after the
// first 8 of its 16 bytes.
const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

TEST_F(TempImages, SavedImageRoundTripsThroughAPrivateFolder) {
  std::string b64 = base64_encode(kPngBytes);
  std::string path = saved_path(call("save_temp_image", json{{"dataUri", "data:image/png;base64," + b64}}));
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(drag_folder()));
  std::string name = fs::path(path).filename();
  // 11 characters of prefix, 36 in the middle and 4 for ".png" make 51. The middle part is checked
  // for its length only.
  EXPECT_EQ(name.size(), std::string("zelu_image_").size() + 36 + 4) << name;
  EXPECT_TRUE(name.starts_with("zelu_image_") && name.ends_with(".png")) << name;
  EXPECT_EQ(read_file(path), kPngBytes);

  struct stat folder {}, file {};
  ASSERT_EQ(stat(drag_folder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  // The file check is looser than the folder check: group and others must have no access, while
  // the owner's bits are left open.
  EXPECT_EQ(file.st_mode & 0077, 0u);

  Answer back = call("read_image_as_base64", json{{"path", path}});
  ASSERT_TRUE(back.ok) << back.json;
  EXPECT_EQ(json::parse(back.json).get<std::string>(), "data:image/png;base64," + b64);
}

// A type is found anywhere in the header, as the "x " in front of image/jpeg shows, but only in
// lower case. "png" is also the answer when nothing matches, so image/jpg and text/plain both end
// there.
TEST_F(TempImages, ExtensionComesFromTheHeader) {
  struct Case {
    const char* header;
    const char* ext;
  } cases[] = {
      {"data:image/png;base64", "png"},   {"data:image/jpeg;base64", "jpg"},
      {"data:image/gif;base64", "gif"},   {"data:image/webp;base64", "webp"},
      {"data:image/svg+xml;base64", "svg"}, {"data:image/bmp;base64", "bmp"},
      {"data:image/avif;base64", "avif"}, {"data:image/jpg;base64", "png"},
      {"data:IMAGE/GIF;base64", "png"},   {"data:text/plain", "png"},
      {"", "png"},                        {"image/png image/jpeg", "png"},  // first test wins
      {"x image/jpegimage/gif", "jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(temp_image_extension(c.header), c.ext) << c.header;
  // The payload has 8 characters and no padding, which gives the 6 bytes of "<svg/>".
  std::string path = saved_path(call("save_temp_image", json{{"dataUri", "data:image/svg+xml;base64,PHN2Zy8+"}}));
  EXPECT_TRUE(path.ends_with(".svg")) << path;
  EXPECT_EQ(read_file(path), "<svg/>");
}

// Decoding is strict: line breaks, spaces, missing padding and the URL-safe alphabet are all
// refused. A header without a comma fails earlier, with the format error.
TEST_F(TempImages, SaveFaults) {
  struct Case {
    std::string uri;
    std::string error_prefix;
  } cases[] = {
      {"data:image/png;base64", "Invalid data URI format"},
      {"", "Invalid data URI format"},
      {"data:image/png;base64,iVBO\nRw0K", "Failed to decode base64: "},
      {"data:image/png;base64,QQ", "Failed to decode base64: "},        // padding removed
      {"data:image/png;base64,QR==", "Failed to decode base64: "},      // bits after the last byte
      {"data:image/png;base64,QQ==,QQ==", "Failed to decode base64: "},  // only the first comma splits
      {"data:image/png;base64, QQ==", "Failed to decode base64: "},
      {"data:image/png;base64,QQ=A", "Failed to decode base64: "},
      {"data:image/png;base64,Q-_=", "Failed to decode base64: "},     // URL-safe alphabet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    std::string error = error_of(call("save_temp_image", json{{"dataUri", c.uri}}));
    // The format error is a complete text and is compared whole. A decoding error carries a cause
    // after its prefix, and the size check makes sure that the cause is not empty.
    if (c.error_prefix == "Invalid data URI format")
      EXPECT_EQ(error, c.error_prefix);
    else
      EXPECT_TRUE(error.starts_with(c.error_prefix) && error.size() > c.error_prefix.size()) << error;
  }
}

// Saved images have the limit of read images: up to 64 MiB is written, one
// byte more is refused in words and writes nothing.
TEST_F(TempImages, SaveWritesUpTo64MiB) {
  // Counts the folder's entries. With an error_code, a folder that cannot be opened gives an end
  // iterator, so the count is 0 instead of an exception.
  const auto files = [] {
    std::error_code ec;
    return std::distance(fs::directory_iterator(drag_folder(), ec), fs::directory_iterator());
  };
  std::string edge(kMaxImageBytes, '\x5a');
  std::string path = saved_path(call("save_temp_image", json{{"dataUri", "data:image/png;base64," + base64_encode(edge)}}));
  EXPECT_EQ(fs::file_size(path), kMaxImageBytes);
  const auto before = files();
  edge.push_back('\x5a');
  // 64 MiB is 67108864 bytes, one more than a multiple of 3, so one extra byte still encodes to
  // 89478488 characters and only the padding differs. The encoded length alone therefore cannot
  // tell the first refused image from the largest allowed one. The second image is 4001 bytes over
  // and has a longer text.
  for (const std::string& data : {base64_encode(edge), base64_encode(edge + std::string(4000, 'y'))}) {
    EXPECT_EQ(error_of(call("save_temp_image", json{{"dataUri", "data:image/png;base64," + data}})),
              "Failed to write temp image: the image is larger than 64 MiB, the limit for images");
  }
  EXPECT_EQ(files(), before);
  // Frees the 64 MiB now instead of keeping them until the suite is torn down.
  fs::remove(path);
}

// An empty result means that the text has no fault, which includes the empty text. Offsets count
// from 0 and point at the offending character.
TEST_F(TempImages, Base64FaultsAreExplained) {
  EXPECT_EQ(describe_base64_fault("QQ=="), "");
  EXPECT_EQ(describe_base64_fault(""), "");
  EXPECT_EQ(describe_base64_fault("QQ"), "invalid input length 2");
  // Q is 16 and R is 17, or 010000 010001 in bits. The first 8 bits make the byte, and the 0001
  // left over must be zero.
  EXPECT_EQ(describe_base64_fault("QR=="), "invalid last symbol at offset 1");
  EXPECT_EQ(describe_base64_fault("QUI="), "");
  EXPECT_EQ(describe_base64_fault("QUJ="), "invalid last symbol at offset 2");
  EXPECT_EQ(describe_base64_fault("Q\nQ="), "invalid byte 10 at offset 1");
  EXPECT_EQ(describe_base64_fault("Q=Q="), "invalid padding at offset 1");
  EXPECT_EQ(describe_base64_fault("===="), "invalid padding at offset 0");
}

// Nothing after the comma is valid data of zero bytes, not a fault. The three requests are
// identical, so a name derived from the content would collide here.
TEST_F(TempImages, EmptyDataWritesAnEmptyFileAndSavesNeverShareAName) {
  std::set<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    std::string path = saved_path(call("save_temp_image", json{{"dataUri", "data:image/gif;base64,"}}));
    EXPECT_TRUE(path.ends_with(".gif"));
    EXPECT_EQ(fs::file_size(path), 0u);
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), 3u);
}

// The bytes "xyz" are no image, yet every case succeeds: the type depends on the name alone. They
// encode to "eHl6" without padding.
TEST_F(TempImages, MediaTypeComesFromTheLowerCasedExtension) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"a.png", "image/png"},       {"a.jpg", "image/jpeg"},  {"Photo.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},     {"a.gif", "image/gif"},   {"a.webp", "image/webp"},
      {"a.svg", "image/svg+xml"},   {"a.bmp", "image/bmp"},   {"a.ico", "image/x-icon"},
      {"a.tif", "image/tiff"},      {"a.TIFF", "image/tiff"}, {"a.avif", "image/avif"},
      {"archive.tar.PnG", "image/png"}, {"..png", "image/png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write_file(c.name, "xyz");
    Answer a = call("read_image_as_base64", json{{"path", path}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(json::parse(a.json).get<std::string>(), std::string("data:") + c.type + ";base64,eHl6");
  }
}

TEST_F(TempImages, ReadFaults) {
  // The folder has a supported extension, so it gets past that check and fails only when it is
  // read.
  fs::create_directory(runtime_ + "/folder.png");
  // The unsupported extension is reported in lower case, and a name without one leaves just the
  // dot. A leading dot starts a hidden name, so ".png" has no extension, while "..png" in the test
  // above has one. The empty path has no extension either, but is answered as not found.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {write_file("photo.heic", "x"), "Unsupported image format: .heic"},
      {write_file("photo.HEIC", "x"), "Unsupported image format: .heic"},
      {write_file("noextension", "x"), "Unsupported image format: ."},
      {write_file(".png", "x"), "Unsupported image format: ."},
      {write_file("trailing.", "x"), "Unsupported image format: ."},
      {runtime_ + "/missing.png", "File not found: " + runtime_ + "/missing.png"},
      {"", "File not found: "},
      {runtime_ + "/folder.png", "Failed to read file: Is a directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(call("read_image_as_base64", json{{"path", c.path}})), c.error);
}

// A trailing slash or "/." is skipped before the last element is taken, so "/a/b.png/." still
// gives "png". A dot in a parent folder does not count, as "/a.png/b" shows.
TEST(PathExtension, LastElementOnly) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"/a/b.png", "png"}, {"b.tar.gz", "gz"},    {"/a.png/b", ""},  {"/a/.bashrc", ""},
      {"/a/b.", ""},       {"/a/b.png/", "png"},  {"/a/b.png/.", "png"}, {"/a/..", ""},
      {"/", ""},           {"", ""},              {"a..b", "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_extension(c.path), c.ext) << c.path;
}

TEST(PrivateFiles, NewFilesNeverFollowAPlantedLinkNorReplace) {
  char tmpl[] = "/tmp/zelu-bridge-files-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string victim = dir + "/victim";
  std::ofstream(victim) << "keep";
  std::string link = dir + "/zelu_image_x.png";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // The name already exists as a link, so creation has to fail instead of writing through it into
  // the victim.
  EXPECT_FALSE(platform::write_new_file(link, "evil"));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  EXPECT_FALSE(platform::write_new_file(victim, "again"));  // no replacing either
  // Shows that the folder accepts new files, so the two refusals above come from the existing
  // names.
  EXPECT_TRUE(platform::write_new_file(dir + "/fresh", "ok"));
  fs::remove_all(dir);
}

TEST(PrivateFiles, RegularFilesOpenThroughNoLinkAndReadNoMoreThanAsked) {
  char tmpl[] = "/tmp/zelu-bridge-regular-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  fs::create_directory(dir + "/real");
  std::ofstream(dir + "/real/x.png") << "abcdef";
  ASSERT_EQ(symlink((dir + "/real").c_str(), (dir + "/via").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/real/x.png").c_str(), (dir + "/link.png").c_str()), 0);

  Result<platform::RegularFile> file = platform::RegularFile::open(dir + "/real/x.png");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file.value().size(), 6u);
  EXPECT_EQ(file.value().read_at_most(3).value(), "abc");
  // Asking again after a 3-byte read gives all six bytes, so each read starts at the beginning of
  // the file.
  EXPECT_EQ(file.value().read_at_most(100).value(), "abcdef");
  // A link in a parent folder and a link as the last element are both refused, but with different
  // texts.
  EXPECT_EQ(platform::RegularFile::open(dir + "/via/x.png").error(), "Too many levels of symbolic links");
  EXPECT_EQ(platform::RegularFile::open(dir + "/link.png").error(), "not a regular file");
  EXPECT_EQ(platform::RegularFile::open(dir + "/real").error(), "Is a directory");
  // Resolving the links first gives a path that open accepts.
  EXPECT_EQ(platform::resolved_path(dir + "/via/x.png").value(), dir + "/real/x.png");
  fs::remove_all(dir);
}

TEST(PrivateFiles, FallbackFolderUnderTheTempDirIsCheckedBeforeUse) {
  char tmpl[] = "/tmp/zelu-bridge-tmpdir-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string tmp = tmpl;
  // The value is copied because the pointer from getenv may not outlive the unsetenv below.
  std::string saved_runtime = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", tmp.c_str(), 1);

  // Without a runtime folder the name gets the effective user id as a suffix, as the temp dir may
  // be shared between users.
  std::string expected = tmp + "/zelu_drag-" + std::to_string(geteuid());
  Result<std::string> folder = platform::private_temp_folder("zelu_drag");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder.value(), expected);
  struct stat st {};
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  chmod(expected.c_str(), 0755);  // opened up by someone: refused
  // An existing folder is checked again on each call, and a wrong mode is reported, not repaired.
  folder = platform::private_temp_folder("zelu_drag");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), expected + " is open to other users");

  fs::remove(expected);
  std::string elsewhere = tmp + "/elsewhere";
  fs::create_directory(elsewhere);
  // The target gets the right mode, so the refusal can only come from the link itself.
  chmod(elsewhere.c_str(), 0700);
  ASSERT_EQ(symlink(elsewhere.c_str(), expected.c_str()), 0);  // a planted link
  folder = platform::private_temp_folder("zelu_drag");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), expected + " is not a directory");

  if (!saved_runtime.empty()) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  unsetenv("TMPDIR");
  fs::remove_all(tmp);
}

TEST_F(TempImages, SaveAnswersTheFolderFaultText) {
  fs::remove_all(drag_folder());
  fs::create_directory(drag_folder());
  // chmod sets the mode exactly, whereas the mode from create_directory depends on the umask.
  chmod(drag_folder().c_str(), 0777);
  EXPECT_EQ(error_of(call("save_temp_image", json{{"dataUri", "data:image/png;base64,QQ=="}})),
            "Failed to create temp dir: " + drag_folder() + " is open to other users");
  // The folder is shared with the suite's other tests, whose saves would be refused while it stays
  // open.
  chmod(drag_folder().c_str(), 0700);
}

}  // namespace
}  // namespace zelu

// What a compromised page can send to the file and image commands, through
// the real dispatcher: every hostile input gets its exact worded answer,
// none holds a worker, none touches a file it must not, and the program goes
// on answering normal calls.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "bridge_fixture.h"
#include "core/base64.h"

namespace zelu {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t(1) << 20;

class HostileInputs : public testing::BridgeTest {
protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zelu-bridge-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Set before any command runs, so that what the image command saves lands in this folder,
    // where the test can look for it and the teardown removes it.
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // One call and its answer, kept out of the fixture's log, which copies
  // every answer it holds (some here are large).
  Answer ask(const std::string& name, nlohmann::json args) {
    // The promise is shared because the responder can outlive this call: after a timeout ask()
    // returns, and an answer that comes later still needs a promise to land in.
    auto answer = std::make_shared<std::promise<Answer>>();
    std::future<Answer> got = answer->get_future();
    InvokeMessage m;
    m.command = name;
    m.args = std::move(args);
    m.responder = Responder([answer](Answer a) { answer->set_value(std::move(a)); });
    EXPECT_TRUE(dispatch_command(state, m)) << name;
    // A call that never answers turns into a rejection with its own text, so the row fails by
    // comparison and the run does not hang. The wait is long because some rows move 64 MiB or
    // more.
    if (got.wait_for(std::chrono::seconds(300)) != std::future_status::ready) return rejected_answer("no answer");
    return got.get();
  }

  static std::string at(const std::string& name) { return dir_ + "/" + name; }

  static void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(at(name), std::ios::binary) << bytes;
  }

  // A file of `size` bytes that takes no disk: nothing but a hole.
  static void sparse_file(const std::string& name, off_t size) {
    int fd = open(at(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(ftruncate(fd, size), 0) << name;
    close(fd);
  }

  // symlink does not look at its target, so a link can be made to a name that does not exist, as
  // dangling.png needs. A failed ASSERT in here leaves only this helper, not the test that called
  // it.
  static void link_to(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), at(name).c_str()), 0) << name;
  }

  static std::string dir_;
};
std::string HostileInputs::dir_;

TEST_F(HostileInputs, EachGetsItsWordedAnswerAndTheProgramGoesOn) {
  write_file("settings.json", R"({"claude_key":"sk-secret"})");
  write_file("real.jpg", "xyz");
  // A plain open of a FIFO for reading blocks until some process opens it for writing, and none
  // does here, so a command that got that far would never come back.
  ASSERT_EQ(mkfifo(at("pipe.png").c_str(), 0600), 0);
  link_to("/dev/zero", "zero.png");
  link_to(at("settings.json"), "secret.png");
  link_to(at("settings.json"), "mid.png");
  link_to(at("mid.png"), "chain.png");  // image-named all the way but the last
  // The link's own name decides the type in the answer: this one leads to a .jpg, yet its row
  // expects image/png, while real.jpg read directly further down gives image/jpeg.
  link_to(at("real.jpg"), "photo.png");
  link_to(at("pipe.png"), "viapipe.png");
  link_to(at("gone.png"), "dangling.png");
  // The three sizes are 2 GiB, one byte more than a signed 32-bit size can hold; 67108865 bytes,
  // the first size refused; and 67108864 bytes, the largest one accepted.
  sparse_file("big.png", off_t(2) << 30);
  sparse_file("over.png", off_t(64 * kMiB + 1));
  sparse_file("edge.png", off_t(64 * kMiB));

  const std::string failed = "Failed to read file: ";
  const std::string not_image_link = failed + "the link leads to a file that is not named as an image";
  const std::string too_large = failed + "the file is larger than 64 MiB, the limit for images";
  const std::string nul_path = failed + "the path holds a NUL character";
  // Used as an action type, which the error text repeats: the 21 characters in front of it bring
  // the text to 134217749 bytes, just over the 134217728 allowed, so a short answer naming the
  // command and the size takes its place.
  const std::string huge(128 * kMiB, 'x');

  struct Row {
    const char* what;
    std::string command;
    json args;
    bool ok;
    std::string answer;  // the resolved string, or the error text
  };
  // Strings with a NUL are built with an explicit length, because the plain constructor would stop
  // at the NUL: 11 characters of /etc/passwd, the NUL and 4 of .png make 16. In the base64 rows
  // the offset counts from after the comma, so the NUL behind QUJD is at 4. U+00FF arrives as the
  // UTF-8 bytes 195 and 191, and the first of them is the one named.
  const std::vector<Row> rows = {
      {"NUL before an image extension", "read_image_as_base64",
       json{{"path", std::string("/etc/passwd\0.png", 16)}}, false, nul_path},
      {"a device through a NUL", "read_image_as_base64", json{{"path", std::string("/dev/zero\0.png", 14)}},
       false, nul_path},
      {"a FIFO named like an image", "read_image_as_base64", json{{"path", at("pipe.png")}}, false,
       failed + "not a regular file"},
      {"an image-named link to a FIFO", "read_image_as_base64", json{{"path", at("viapipe.png")}}, false,
       failed + "not a regular file"},
      {"a link to a device", "read_image_as_base64", json{{"path", at("zero.png")}}, false, not_image_link},
      {"a link to the settings file", "read_image_as_base64", json{{"path", at("secret.png")}}, false,
       not_image_link},
      {"a chain of image-named links to the settings file", "read_image_as_base64",
       json{{"path", at("chain.png")}}, false, not_image_link},
      {"a dangling link", "read_image_as_base64", json{{"path", at("dangling.png")}}, false,
       "File not found: " + at("dangling.png")},
      {"a sparse file of 2 GiB", "read_image_as_base64", json{{"path", at("big.png")}}, false, too_large},
      {"one byte over the limit", "read_image_as_base64", json{{"path", at("over.png")}}, false, too_large},
      {"exactly the limit", "read_image_as_base64", json{{"path", at("edge.png")}}, true,
       "data:image/png;base64," + base64_encode(std::string(64 * kMiB, '\0'))},
      {"a link to an image", "read_image_as_base64", json{{"path", at("photo.png")}}, true,
       "data:image/png;base64,eHl6"},
      {"raw high bytes as base64", "save_temp_image", json{{"dataUri", "data:image/png;base64,\xff\xff\xff\xff"}},
       false, "Failed to decode base64: invalid byte 255 at offset 0"},
      {"high characters as base64, as a page sends them", "save_temp_image",
       json{{"dataUri", "data:image/png;base64,\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf"}}, false,
       "Failed to decode base64: invalid byte 195 at offset 0"},
      {"NUL inside base64", "save_temp_image",
       json{{"dataUri", std::string("data:image/png;base64,QUJD\0AAA", 30)}}, false,
       "Failed to decode base64: invalid byte 0 at offset 4"},
      {"NUL in a path to open", "execute_system_action",
       json{{"actionType", "open_file"}, {"payload", std::string("/tmp/a.txt\0/etc/passwd", 22)}}, false,
       "Failed to open path: the path holds a NUL character"},
      {"NUL in an address to open", "execute_system_action",
       json{{"actionType", "open_url"}, {"payload", std::string("https://example.com/\0x", 22)}}, false,
       "Failed to open URL: the address holds a NUL character"},
      {"NUL in the editor's argument", "execute_system_action",
       json{{"actionType", "open_in_vscode"}, {"payload", std::string("a.txt\0--new-window", 18)}}, false,
       "Failed to spawn VS Code: the path holds a NUL character"},
      {"an error text too large for the page", "execute_system_action",
       json{{"actionType", huge}, {"payload", ""}}, false,
       "the answer of execute_system_action is too large for the page: " +
           std::to_string(huge.size() + std::string("Unknown action type: ").size()) +
           " bytes, more than the 128 MiB limit"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Answer a = ask(row.command, row.args);
    // Stops at a wrong outcome, since the checks below depend on it. Only 200 characters are
    // printed: the answer for edge.png holds about 89 million.
    ASSERT_EQ(a.ok, row.ok) << a.json.substr(0, 200);
    // An error is carried twice, as plain text and as a JSON string, and the two must agree. The
    // other branch compares inside EXPECT_TRUE, since EXPECT_EQ would print both long strings on a
    // mismatch.
    if (!row.ok) {
      EXPECT_EQ(a.error_text, row.answer);
      EXPECT_EQ(json::parse(a.json), json(row.answer));
    } else {
      // Neither text needs escaping in JSON.
      EXPECT_TRUE(a.json == "\"" + row.answer + "\"") << a.json.substr(0, 200);
    }
  }
  EXPECT_TRUE(opener.requests.empty());  // nothing reached the desktop
  // Has to stand before the save that succeeds further down. It also shows that a failed decode
  // leaves not even the folder behind.
  EXPECT_FALSE(fs::exists(at("zelu_drag")));  // no image was written
  // FIFOs hold no worker: many more reads than workers all answer, and a
  // normal read after them too.
  const std::size_t before = log.entries().size();
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(send("read_image_as_base64", json{{"path", at("pipe.png")}}));
  ASSERT_TRUE(send("read_image_as_base64", json{{"path", at("real.jpg")}}, "normal"));
  ASSERT_TRUE(log.wait_for(before + 17));
  auto entries = log.entries();
  // The reads may finish in any order, so an answer is recognised by its tag and not by its
  // position.
  for (std::size_t i = before; i < entries.size(); ++i) {
    const Answer& a = entries[i].answer;
    if (entries[i].tag == "normal") EXPECT_EQ(a.json, json("data:image/jpeg;base64,eHl6").dump());
    else EXPECT_EQ(a.error_text, failed + "not a regular file");
  }

  // The program goes on: normal calls answer.
  Answer saved = call("save_temp_image", json{{"dataUri", "data:image/png;base64,eHl6"}});
  ASSERT_TRUE(saved.ok) << saved.json;
  std::ifstream in(json::parse(saved.json).get<std::string>(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "xyz");
  EXPECT_EQ(call("is_silent_launch").json, "false");
}

}  // namespace
}  // namespace zelu

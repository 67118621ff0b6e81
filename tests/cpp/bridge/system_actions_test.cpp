/*
 * Checks how a system action requested by the page is turned into a request to the desktop, and
 * how failures are worded on the way back. The first group goes through the dispatcher to an
 * opener that only records, so it can compare the exact request or see that there was none. The
 * second group uses the real desktop opener and starts a small script named code, found through a
 * changed PATH, which writes down the arguments it got. PATH belongs to the whole process, so
 * those tests save it first and put it back afterwards.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "bridge_fixture.h"
#include "lib/system_actions.h"

namespace zelu {
namespace {

using nlohmann::json;
using Request = testing::RecordingOpener::Request;
namespace fs = std::filesystem;

class SystemActions : public testing::BridgeTest {
protected:
  Answer act(const std::string& type, const std::string& payload) {
    return call("execute_system_action", json{{"actionType", type}, {"payload", payload}});
  }
};

// Form encoding turns a space into + and therefore a real + into %2B. Letters, digits and * - . _
// stay as they are, ~ becomes %7E, and other characters are encoded byte by byte in UTF-8, so é
// gives %C3%A9.
TEST_F(SystemActions, WebSearchIsFormEncoded) {
  struct Case {
    const char* payload;
    const char* address;
  } cases[] = {
      {"what is 2+2?", "https://www.google.com/search?q=what+is+2%2B2%3F"},
      {"é", "https://www.google.com/search?q=%C3%A9"},
      {"", "https://www.google.com/search?q="},
      {"a*b-c.d_e~f/g&h=i#j", "https://www.google.com/search?q=a*b-c.d_e%7Ef%2Fg%26h%3Di%23j"},
      {"  tab\there", "https://www.google.com/search?q=++tab%09here"},
  };
  for (const Case& c : cases) {
    // The recorder adds to its list, so it is emptied before each case to leave just the request
    // of that case.
    opener.requests.clear();
    Answer a = act("search_web", c.payload);
    EXPECT_EQ(a.json, "null");
    EXPECT_EQ(opener.requests, (std::vector<Request>{{"uri", c.address, {}}})) << c.payload;
  }
}

// The scheme is matched without regard to case and must stand at the very start: a leading space
// is enough for a refusal, and a bare host name has no scheme to match. An accepted address is
// passed on unchanged, capitals included.
TEST_F(SystemActions, OpenUrlOnlyForWebAndMailAddresses) {
  struct Case {
    const char* payload;
    bool opened;
  } cases[] = {
      {"https://example.org/a?b=c", true},
      {"http://127.0.0.1:8080/", true},
      {"mailto:someone@example.org", true},
      {"HTTPS://EXAMPLE.ORG", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/", false},
      {"smb://server/share", false},
      {"/usr/bin/xterm", false},
      {"example.org", false},
      {" https://example.org", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    opener.requests.clear();
    Answer a = act("open_url", c.payload);
    if (c.opened) {
      EXPECT_EQ(a.json, "null");
      EXPECT_EQ(opener.requests, (std::vector<Request>{{"uri", c.payload, {}}}));
    } else {
      EXPECT_EQ(error_of(a), "Failed to open URL: only http, https and mailto addresses are opened");
      EXPECT_TRUE(opener.requests.empty());
    }
  }
}

TEST_F(SystemActions, FilesAndFoldersOpenTheSameWay) {
  for (const char* type : {"open_file", "open_folder"}) {
    opener.requests.clear();
    // The spaces at both ends are part of the path and must not be trimmed.
    EXPECT_EQ(act(type, " /tmp/a b.pdf ").json, "null");
    EXPECT_EQ(opener.requests, (std::vector<Request>{{"path", " /tmp/a b.pdf ", {}}})) << type;
  }
}

TEST_F(SystemActions, EditorGetsThePayloadAsItsOneArgument) {
  // Holds quotes, backslashes and shell characters to show that the payload stays one element of
  // the argument list, neither split nor quoted.
  const std::string payload = "C:\\my dir\\\"quoted\" & ^caret | $(x) `y`";
  EXPECT_EQ(act("open_in_vscode", payload).json, "null");
  EXPECT_EQ(opener.requests, (std::vector<Request>{{"spawn", "code", {payload}}}));
}

TEST_F(SystemActions, EditorRefusesWhatWouldBeAnOption) {
  for (const char* payload : {"-", "--install-extension=evil.vsix", "-n", "--"}) {
    EXPECT_EQ(error_of(act("open_in_vscode", payload)),
              "Failed to spawn VS Code: a path starting with \"-\" is not passed to the editor");
  }
  EXPECT_TRUE(opener.requests.empty());
}

TEST_F(SystemActions, UnknownTypesAreNamed) {
  // Types are compared exactly, with case, hyphen and trailing space all counting. The refused
  // type is repeated as it came, so an empty one leaves just the prefix.
  for (const char* type : {"Open_URL", "open-url", "", "open_url ", "OPEN_FILE", "search"}) {
    EXPECT_EQ(error_of(act(type, "https://example.org")), std::string("Unknown action type: ") + type);
  }
  EXPECT_TRUE(opener.requests.empty());
}

TEST_F(SystemActions, HandlerFailuresCarryTheirPrefix) {
  opener.fail_with = "no handler";
  EXPECT_EQ(error_of(act("open_url", "https://a")), "Failed to open URL: no handler");
  EXPECT_EQ(error_of(act("open_file", "/a")), "Failed to open path: no handler");
  EXPECT_EQ(error_of(act("open_folder", "/a")), "Failed to open path: no handler");
  EXPECT_EQ(error_of(act("search_web", "a")), "Failed to open search URL: no handler");
  EXPECT_EQ(error_of(act("open_in_vscode", "/a")), "Failed to spawn VS Code: no handler");
}

// ---- the desktop opener's program start ---------------------------------------------

class DesktopSpawn : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelu-bridge-spawn-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // A stand-in editor that writes each argument on its own line (NUL-ended).
    recorder_ = dir_ + "/code";
    // The script writes to a second name and renames it when done, so recorded_args never finds a
    // half-written file. Its name comes from $0, which puts it next to the script.
    std::ofstream(recorder_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.args.tmp\"\n"
                                "mv \"$0.args.tmp\" \"$0.args\"\n";
    chmod(recorder_.c_str(), 0700);
    saved_path_ = getenv("PATH") ? getenv("PATH") : "";
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  std::vector<std::string> recorded_args() {
    std::string file = recorder_ + ".args";
    // The editor is started detached, so there is nothing to wait on but the file itself, for at
    // most about 5 seconds. If it never appears, the result is an empty list and the caller's
    // comparison fails.
    for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(file, std::ios::binary);
    std::string all(std::istreambuf_iterator<char>(in), {});
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i] == '\0') {
        // Each argument ends at its NUL, so one that holds spaces or line breaks comes back whole.
        out.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    return out;
  }

  std::string dir_, recorder_, saved_path_;
};

TEST_F(DesktopSpawn, EditorStartsFromTheSearchPathWithOneArgumentAndNoChildLeft) {
  // The test folder stands first, so its script is found before an installed editor; the other two
  // folders are there for the mv the script calls.
  setenv("PATH", (dir_ + ":/usr/bin:/bin").c_str(), 1);
  auto opener = platform::make_desktop_opener();
  const std::string payload = "/tmp/my project/\"x\" & y; $(rm -rf z) `w` *";
  Status st = execute_system_action(opener.get(), "open_in_vscode", payload);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(recorded_args(), std::vector<std::string>{payload});
  // The program was handed to init: this process has no child to reap.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(DesktopSpawn, MissingEditorIsReported) {
  // This folder was never created, so the search for the editor finds nothing.
  setenv("PATH", (dir_ + "/empty").c_str(), 1);
  auto opener = platform::make_desktop_opener();
  Status st = execute_system_action(opener.get(), "open_in_vscode", "/tmp");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Failed to spawn VS Code: No such file or directory");
  // -1 says that no child exists; 0 would mean that one is still running. A failed start must not
  // leave one either.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(DesktopSpawn, ExecFailureTravelsBack) {
  std::string broken = dir_ + "/broken";
  // The file exists and may be executed, so the fault shows only when exec looks for the
  // interpreter. The caller still has to get that error, though the program file itself was found.
  std::ofstream(broken) << "#!/nonexistent/interpreter\n";
  chmod(broken.c_str(), 0700);
  auto opener = platform::make_desktop_opener();
  Status st = opener->spawn_detached(broken, {"a"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "No such file or directory");
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// The desktop layer itself refuses what it could only pass on cut short.
TEST_F(DesktopSpawn, NulIsRefusedBeforeAnythingStarts) {
  setenv("PATH", (dir_ + ":/usr/bin:/bin").c_str(), 1);
  auto opener = platform::make_desktop_opener();
  const std::string cut("/tmp/a\0b", 8);
  EXPECT_EQ(opener->spawn_detached("code", {cut}).error(), "an argument holds a NUL character");
  // Cut at the NUL, this name would be code, which the PATH set above does find, so only the check
  // keeps the script from starting.
  EXPECT_EQ(opener->spawn_detached(std::string("code\0x", 6), {}).error(), "the program name holds a NUL character");
  EXPECT_EQ(opener->open_path(cut).error(), "the path holds a NUL character");
  EXPECT_EQ(opener->open_uri(std::string("https://example.com/\0x", 22)).error(), "the address holds a NUL character");
}

TEST(DesktopOpener, HandlerFailuresCarryTheSystemsText) {
  auto opener = platform::make_desktop_opener();
  Status st = execute_system_action(opener.get(), "open_folder", "/nonexistent/zelu-bridge/folder");
  ASSERT_FALSE(st);
  // The middle of the text comes from the system and can differ between machines, so only the
  // prefix and the path are checked.
  EXPECT_TRUE(st.error().starts_with("Failed to open path: ")) << st.error();
  EXPECT_NE(st.error().find("/nonexistent/zelu-bridge/folder"), std::string::npos) << st.error();
  // Calls the opener directly, because execute_system_action would refuse this scheme before the
  // desktop was asked.
  Status unknown = opener->open_uri("zelu-test-no-handler:thing");
  ASSERT_FALSE(unknown);
  EXPECT_FALSE(unknown.error().empty());
}

}  // namespace
}  // namespace zelu

/*
 * Assembles the application's start-up data from built-in constants into one AppContext.
 * build_app_context starts a thread with its own stack size, and context_thread_main runs the
 * builder there, leaving either the context or an error text in a ThreadJob on the caller's stack.
 * The caller joins the thread before it reads the job, so no lock is needed. The parsers report
 * bad input by throwing, which the thread body turns into that error text.
 */
#include "config/context.h"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>

#include "config/identity.h"
#include "config/web_origin.h"

namespace zelu::config {
namespace {

// Accepts plain decimal digits only: "0" passes, while "", "01", "+1", "1x" and values beyond 64
// bits throw. The whole version is passed in just for the message.
std::uint64_t parse_number(std::string_view part, std::string_view whole) {
  std::uint64_t v = 0;
  const bool leading_zero = part.size() > 1 && part.front() == '0';
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (part.empty() || leading_zero || ec != std::errc() || ptr != part.data() + part.size()) {
    throw std::invalid_argument("invalid version: " + std::string(whole));
  }
  return v;
}

// Lives in build_app_context's frame. The caller fills in assets before the thread starts; the
// thread sets context on success or error on failure.
struct ThreadJob {
  const AssetTable* assets;
  std::optional<AppContext> context;
  std::string error;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  // data() can serve as a C string here because the view covers a complete string literal.
  pthread_setname_np(pthread_self(), kContextThreadName.data());
  // An exception that left a thread's start function would terminate the process, so both handlers
  // turn it into text for the joining thread.
  try {
    job->context.emplace(create_context_on_thread(*job->assets));
  } catch (const std::exception& e) {
    job->error = std::string("application context could not be built: ") + e.what();
  } catch (...) {
    job->error = "application context could not be built";
  }
  return nullptr;
}

}  // namespace

SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build part is cut off first because it may itself contain '-': "1.2.3+a-b" has build
  // metadata "a-b" and no pre-release. The pre-release then starts at the first '-', so
  // "1.0.0-rc-1" gives "rc-1".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build_metadata = std::string(core.substr(plus + 1));
    if (v.build_metadata.empty()) throw std::invalid_argument("invalid version: " + std::string(text));
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (v.pre_release.empty()) throw std::invalid_argument("invalid version: " + std::string(text));
    core = core.substr(0, dash);
  }
  const auto d1 = core.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos) {
    throw std::invalid_argument("invalid version: " + std::string(text));
  }
  v.major = parse_number(core.substr(0, d1), text);
  v.minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), text);
  v.patch = parse_number(core.substr(d2 + 1), text);
  return v;
}

ParsedUrl parse_url(std::string_view text) {
  ParsedUrl u;
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) throw std::invalid_argument("invalid url: " + std::string(text));
  u.scheme = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Port 0 is refused when written out, because 0 in the result means that the text named no
    // port.
    if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || value == 0 || value > 65535) {
      throw std::invalid_argument("invalid url: " + std::string(text));
    }
    u.port = static_cast<std::uint16_t>(value);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) throw std::invalid_argument("invalid url: " + std::string(text));
  u.host = std::string(authority);
  return u;
}

// The context keeps the addresses of the asset table and the window definitions, so both must
// outlive it.
AppContext generate_app_context(const AssetTable& assets) {
  AppContext ctx;
  // 1. identity
  ctx.config.product_name = kProductName;
  ctx.config.version = kVersion;
  ctx.config.identifier = kIdentifier;
  // 2. windows in the order main, overlay, notebook
  ctx.config.windows = &window_definitions();
  // 3. security settings and switches; no tray icon configured here
  ctx.config.security.content_security_policy = content_security_policy();
  // 4. build settings
  ctx.config.build.dev_url = parse_url("http://localhost:5174/");
  // 5. packaging
  ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                             "icons/icon.ico"};
  // 6. no per-plugin settings (map stays empty)
  // 7. package information
  ctx.package_info.name = kProductName;
  ctx.package_info.version = parse_semver(kVersion);
  ctx.package_info.authors = "you";
  ctx.package_info.description = "Zelu \xE2\x80\x94 AI Screenshot Assistant";
  ctx.package_info.crate_name = "zelu";
  // 8. permission set
  ctx.permissions = ResolvedPermissions::resolve(window_grants());
  // 9. default window icon (refers to the built-in pixels)
  ctx.default_window_icon = default_window_icon();
  // 10. asset provider
  ctx.assets = &assets;
  return ctx;
}

AppContext create_context_on_thread(const AssetTable& assets) { return generate_app_context(assets); }

Result<AppContext> build_app_context(const AssetTable& assets) {
  ThreadJob job{&assets, std::nullopt, {}};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return Result<AppContext>::err(std::string(kThreadCreateError));
  pthread_t thread;
  // The thread starts only if the stack size was accepted; otherwise the job stays untouched and
  // there is nothing to join.
  const bool created = pthread_attr_setstacksize(&attr, kContextThreadStackBytes) == 0 &&
                       pthread_create(&thread, &attr, context_thread_main, &job) == 0;
  // The attributes matter only at creation, so they are released on both outcomes without
  // affecting a running thread.
  pthread_attr_destroy(&attr);
  if (!created) return Result<AppContext>::err(std::string(kThreadCreateError));
  // The thread writes into this frame's job, so the function must not return or read the job
  // before the join.
  pthread_join(thread, nullptr);
  if (!job.context) {
    // One line on standard error, whatever the cause's text holds.
    for (char& c : job.error) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    return Result<AppContext>::err(job.error);
  }
  return Result<AppContext>(std::move(*job.context));
}

AppContext build_app_context_or_exit(const AssetTable& assets) {
  auto result = build_app_context(assets);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    std::exit(kStartupFailureExitCode);
  }
  return std::move(result).value();
}

}  // namespace zelu::config

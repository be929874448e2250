#include "platform/opener.h"

#include "base/text.h"

#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <vector>

namespace platform {
namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && base::equals_ascii_ignoring_case(text.substr(0, prefix.size()), prefix);
}

base::Result<void> launch(const std::string& argument) {
  std::vector<std::string> argv;
  if (gchar* xdg_open = g_find_program_in_path("xdg-open")) {
    argv = {xdg_open, argument};
    g_free(xdg_open);
  } else if (gchar* gio = g_find_program_in_path("gio")) {
    argv = {gio, "open", argument};
    g_free(gio);
  } else {
    return base::fail("no desktop opener found (xdg-open or gio)");
  }
  std::vector<gchar*> raw;
  // `raw` points into the strings of `argv`, so `argv` must not change or go away before the spawn
  // call. The null pointer after it ends the list.
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  GError* error = nullptr;
  // Argument vector, no shell; stdin is /dev/null by default; GLib reaps the child.
  const gboolean started = g_spawn_async(
      nullptr, raw.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, nullptr, &error);
  if (!started) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return base::fail("failed to start the opener: " + text);
  }
  return base::ok();
}

}  // namespace

bool is_openable_url(std::string_view url) {
  for (const char c : url) {
    // Without the cast, bytes of UTF-8 text would be negative where char is signed and be refused
    // as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  // The size checks demand something after the scheme: "tel:" alone has 4 characters and is
  // refused, "tel:1" passes.
  return (starts_with_ci(url, "http://") && url.size() > 7) || (starts_with_ci(url, "https://") && url.size() > 8) ||
         (starts_with_ci(url, "mailto:") && url.size() > 7) || (starts_with_ci(url, "tel:") && url.size() > 4);
}

base::Result<void> open_url(std::string_view url) {
  if (!is_openable_url(url)) return base::fail("the opener only opens http, https, mailto and tel addresses");
  return launch(std::string(url));
}

base::Result<void> open_folder_of(std::string_view path) {
  if (path.empty()) return base::fail("no path given");
  std::error_code ec;
  // g_filename_to_uri accepts absolute paths only, so a relative one is resolved first.
  std::filesystem::path target = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return base::fail("invalid path: " + std::string(path));
  const auto status = std::filesystem::status(target, ec);
  if (ec || !std::filesystem::exists(status)) return base::fail("path does not exist: " + std::string(path));
  // The status follows symbolic links: a link to a folder is opened itself, while a link to a file
  // opens the folder that holds the link.
  if (!std::filesystem::is_directory(status)) target = target.parent_path();
  // A file:// address leaves the handler no room to read the path as an option or as something to run.
  gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  if (uri == nullptr) return base::fail("invalid path: " + std::string(path));
  std::string uri_text = uri;
  g_free(uri);
  return launch(uri_text);
}

}  // namespace platform

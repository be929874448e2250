#include "app/app.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge.h"
#include "app/command_table.h"
#include "app/context.h"
#include "app/facilities.h"
#include "app/page_watch.h"
#include "app/service_settings.h"
#include "app/start_note.h"
#include "app/updater.h"
#include "base/log.h"
#include "base/temp_files.h"
#include "core/lifecycle.h"
#include "core/log_files.h"
#include "core/menu.h"
#include "platform/folders.h"
#include "platform/media_server.h"
#include "platform/single_instance.h"
#include "platform/threads.h"
#include "platform/ui_thread.h"
#include "platform/web_window.h"
#include "projects/open_project_note.h"
#include "projects/roots.h"

namespace app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// How long an ending by signal waits for the page to close its project and let the window go.
constexpr std::chrono::seconds kSignalEndGrace{10};

int fatal(const std::string& message) {
  base::append_log(base::kLogError, message);
  std::fprintf(stderr, "reelvane: %s\n", message.c_str());
  return 1;
}

// A start that does not open, and why: in the log, on standard error, and in a message box where a person sees it.
int not_opening(const std::string& why, const std::string& shown) {
  base::append_log(base::kLogWarn, "Not opening: " + why);
  std::fprintf(stderr, "reelvane: %s\n", shown.c_str());
  (void)platform::show_start_message("Reelvane", shown);
  return 1;
}

base::Result<void> setup_app() {
  auto menu = core::build_app_menu();
  if (!menu) return std::move(menu).take_error();
  if (auto installed = platform::install_menu(*menu); !installed) return installed;
  return core::run_setup_hooks();
}

// True from the first ending signal on (GTK thread only).
bool g_ending_on_signal = false;
// True from an end of the page's process until the next page shows (GTK thread only).
bool g_page_gone = false;

// The native side's own close of the open project at an ending by signal, once: a clean one closed, one holding
// work kept (projects/open_project_note.h). It waits for a project the page was opening. GTK thread.
void close_project_at_end() {
  static bool closed_once = false;
  if (closed_once) return;
  closed_once = true;
  if (auto closed = projects::close_noted_project_on_ending(); !closed) {
    base::append_log(base::kLogError, "Closing the project at the end failed: " + closed.error());
  }
}

// The end when the page cannot answer (its process ended, a second signal, the grace ran out): the native side
// closes the open project as the page would have, and the application ends. GTK thread.
void end_without_page(std::string_view why) {
  static bool ended = false;
  if (ended) return;
  ended = true;
  base::append_log(base::kLogWarn, std::string("Ending without the interface (") + std::string(why) + ")");
  close_project_at_end();
  exit_application(0);
}

// SIGTERM, SIGHUP or SIGINT (GTK thread): a quit without dialogs. The page closes a clean project as a quit does
// and destroys the window, which ends the loop. When no page can answer, a second signal comes, the page's process
// ends or the grace runs out, the application closes the project itself and ends.
void end_on_signal() {
  if (g_ending_on_signal) {
    end_without_page("a second signal");
    return;
  }
  g_ending_on_signal = true;
  base::append_log(base::kLogInfo, "Ending on a signal; closing the project");
  if (!request_end()) {
    end_without_page("no page listens");
    return;
  }
  platform::run_on_ui_thread_after(kSignalEndGrace, [] { end_without_page("the page did not answer in time"); });
}

// While ending, a page that is gone is not loaded again: nothing would tell the new one that the application ends.
// A page that is gone hears nothing: an ending or a close until the next one shows does without it.
bool on_page_gone() {
  g_page_gone = true;
  forget_page_listeners();
  if (!g_ending_on_signal) return true;
  platform::run_on_ui_thread([] { end_without_page("the page's process ended"); });
  return false;
}

void on_page_committed() {
  g_page_gone = false;
  forget_page_listeners();
  // A page loaded again after its process ended just before the signal never heard the request.
  if (g_ending_on_signal) end_without_page("the page was loaded again");
}

}  // namespace

void exit_application(int exit_code) {
  platform::release_single_instance();  // ending: a start made from now on waits for this process's end and opens
  core::run_exit_cleanup();
  platform::quit_web_window(exit_code);
}

void restart_application() {
  core::run_exit_cleanup();
  platform::release_single_instance();  // the new process must be able to claim the guard
  const auto& args = restart_arguments();
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  base::append_log(base::kLogError, "Restart failed; quitting instead");
  platform::quit_web_window(1);
}

int app_entry(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  bool self_test = false;
  for (size_t i = 1; i < args.size(); ++i) self_test = self_test || args[i] == core::kSelfTestSwitch;
  // An update staged by an earlier run replaces this build before anything starts, and the new build starts
  // in its place.
  if (!self_test) {
    if (const auto updated = install_staged_update()) {
      ::execv(updated->c_str(), argv);
      std::fprintf(stderr, "reelvane: the updated build could not be started; running this one\n");
    }
  }
  // While the process has one thread: the web engine's processes, started later, take the environment as it is.
  platform::bound_web_engine_malloc_arenas();
  if (self_test) {
    wire_lifecycle_hooks();
    return core::run_self_test();
  }
  return run_app(args);
}

int run_app(const std::vector<std::string>& args) {
  wire_lifecycle_hooks();
  set_restart_arguments(args);
  bool automation = false;
  for (size_t i = 1; i < args.size(); ++i) automation = automation || args[i] == kAutomationSwitch;

  // The data folder holds the person's projects, settings and sign-in state: private to the user (created 0700,
  // tightened when an earlier build left it wider).
  if (auto data_root = projects::application_data_root()) {
    if (!base::create_private_directories(*data_root)) (void)platform::ensure_private_dir(*data_root);
  }
  // Session log: folder, rotation, path, header.
  core::start_session_log(core::logs_dir());
  // The workers' diagnostic folder. The cache root in the shared temporary folder is created private first;
  // when it cannot be made ours, nothing is created inside it.
  auto cache_root = projects::ensure_project_cache_root();
  core::prepare_debug_dir(projects::project_cache_root(), cache_root.ok());
  if (!cache_root) base::append_log(base::kLogWarn, "Project cache folder unusable: " + cache_root.error());

  // Single instance: a second start hands over to the first, which comes to the front, and ends.
  const std::vector<std::string> forwarded(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  auto role = platform::claim_single_instance(
      kIdentifier, forwarded, [](const std::vector<std::string>&, const std::string&) { platform::present_window(); });
  // A start that cannot make sure it is the only one does not open: two instances would share one profile.
  if (!role) {
    return not_opening(role.error(),
                       "Reelvane cannot make sure that it runs only once, so it does not open: " + role.error() + ".");
  }
  switch (*role) {
    case platform::InstanceRole::Primary: break;
    case platform::InstanceRole::Secondary:
      base::append_log(base::kLogInfo, "Reelvane is already running; brought it to the front");
      return 0;
    case platform::InstanceRole::Unreachable:
      return not_opening("Reelvane is still running and took no start (it is ending)",
                         "Reelvane is still running but took no new start (it may be closing). Start it again in "
                         "a moment.");
    case platform::InstanceRole::TooLong:
      return not_opening("the start's arguments are too long to hand to the running instance",
                         "Reelvane is already running, and what this start asks of it is too long to hand over "
                         "(more than 1 MB of arguments).");
  }

  // The remote services of this run: the build's, or those its environment names (local stand-ins).
  const ServiceSettings services = read_service_settings([](const char* name) { return std::getenv(name); });
  apply_service_settings(services);

  register_all_commands();
  register_updater_operations();
  install_event_delivery();

  // Local media (video elements play only http(s) sources) on a loopback listener guarded by a token.
  std::string media_base;
  if (auto started = platform::start_media_server()) {
    media_base = *started;
  } else {
    base::append_log(base::kLogError, "Local media listener unavailable: " + started.error());
  }
  const std::string media_origin = platform::media_server_origin();

  // The context is built on its own thread with an 8 MiB stack.
  std::optional<AppContext> context;
  std::string context_error;
  auto thread = platform::run_on_thread_with_stack(kContextStackBytes, [&] {
    const StartNote note = read_whole_start_note();
    auto built = generate_app_context(media_base, media_origin, automation, services, note.screen, note.address);
    if (built)
      context = std::move(built).value();
    else
      context_error = built.error();
  });
  if (!thread) return fatal("unable to create thread with 8MiB stack");
  if (!context) return fatal("failed to build the application context: " + context_error);

  const auto package = context->ui_package;
  const std::string policy = context->content_security_policy;
  platform::WebWindowHandlers handlers;
  handlers.serve_app = [package, policy](std::string_view path) { return serve_ui_path(package, path, policy); };
  handlers.on_call = [](platform::PageCall call, platform::PageReply reply) {
    handle_page_call(std::move(call), std::move(reply));
  };
  handlers.on_setup = setup_app;
  handlers.on_close_requested = [] {
    if (g_page_gone)
      end_without_page("the window was closed while its page was gone");
    else
      request_close();
  };
  handlers.on_destroyed = [] {
    // The page answered the ending and let the window go; a project it had not yet taken up (a New Project under way
    // when the signal came) is still closed as a clean one.
    platform::release_single_instance();  // no window to bring to the front: later starts wait and open
    if (g_ending_on_signal) close_project_at_end();
    core::run_exit_cleanup();
  };
  handlers.on_menu = [](const std::string& id) { forward_menu_choice(id); };
  handlers.on_drag = [](const platform::DragEvent& event) { forward_drag(event); };
  handlers.on_terminate = [] { end_on_signal(); };
  // The display went away with its X server (Ctrl+C in a terminal whose X server shares its group): nothing can be
  // shown or asked any more, so the end is the one without the page. The process ends when this returns.
  handlers.on_display_lost = [] {
    end_without_page("the display went away");
    platform::release_single_instance();
    platform::stop_media_server();
  };
  install_page_watch(handlers, {.page_gone = on_page_gone, .page_shown = on_page_committed, .quit = [] {
                                  end_without_page("the person chose to quit while the page kept crashing");
                                }});

  auto result = platform::run_web_window(context->window, std::move(handlers));
  platform::release_single_instance();
  platform::stop_media_server();
  if (!result) return fatal(result.error());
  return *result;
}

}  // namespace app

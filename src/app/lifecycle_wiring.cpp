// The one place where the start-up and exit steps of other subsystems are plugged in (core/lifecycle.h):
// the runtime self-test, the runtime probe, the script unpacking, the start-up cache sweep, the end of every
// child process and the stop of the local model server. Each subsystem adds its line here when it lands.
#include "ai/llm_server_control.h"
#include "ai/storage.h"
#include "app/app.h"
#include "core/jobs.h"
#include "core/lifecycle.h"
#include "core/project_work.h"
#include "core/runtime_tools.h"
#include "core/script_store.h"
#include "core/worker_scratch.h"
#include "media/transcription.h"
#include "projects/sweep.h"
#include "render/clip_export.h"

namespace app {

void wire_lifecycle_hooks() {
  core::set_self_test_hook(core::verify_bundled_runtime);
  core::set_runtime_probe_hook(core::probe_bundled_runtime);
  core::set_script_unpack_hook([] { core::init_runtime_scripts_dir(); });
  core::set_startup_sweep_hook([] {
    projects::startup_cache_sweep();
    render::sweep_stale_export_scratch();
    core::sweep_stale_worker_scratch(core::kWorkerScratchPrefix, "worker");
  });
  core::set_kill_all_children_hook([] {
    core::end_all_project_work();  // a project's work (the trim strip, a clip's re-render) starts nothing more
    core::kill_all_children();
    core::remove_running_worker_scratch();
  });
  core::set_model_server_stop_hook([](std::string_view reason) {
    std::lock_guard lock(ai::llm_transition_lock());
    ai::shutdown_llm_server(reason);
  });
  media::install_local_model_hooks({&ai::llm_transition_lock(), ai::shutdown_llm_server, ai::effective_models_dir});
}

}  // namespace app

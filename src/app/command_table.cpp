#include "app/command_table.h"

#include "core/core_commands.h"
#include "model/commands.h"
#include "projects/commands.h"

namespace app {
namespace {

using core::ArgKind;
using core::CommandMode;
using core::CommandSpec;

constexpr auto kSync = CommandMode::Sync;
constexpr auto kAsync = CommandMode::Async;
constexpr auto kText = ArgKind::Text;
constexpr auto kOptionalText = ArgKind::OptionalText;
constexpr auto kOptionalNumber = ArgKind::OptionalNumber;
constexpr auto kFlag = ArgKind::Flag;
constexpr auto kRecord = ArgKind::Record;
constexpr bool kTakesApp = true;

std::vector<CommandSpec> build_table() {
  return {
      // Synchronous: application core.
      {"get_memory_status", kSync, {{"requiredHeadroomGb", kOptionalNumber}}},
      {"get_crash_log", kSync, {}},
      {"save_crash_report", kSync, {{"content", kText}}},
      {"get_debug_info", kSync, {}},
      {"path_file_size", kSync, {{"path", kText}}},
      {"open_path_in_file_manager", kSync, {{"path", kText}}},
      {"get_third_party_licenses_path", kSync, {}, kTakesApp},
      {"set_active_project_cache", kSync, {{"cacheFolder", kText}}},
      {"schedule_macos_uninstall", kSync, {{"removeLocalData", kFlag}}},
      {"cancel_pipeline", kSync, {}},
      {"abort_online_video_download", kSync, {}},
      {"cancel_transcription", kSync, {}},
      {"cancel_clip_finding", kSync, {}},
      {"cancel_ai_download", kSync, {}},
      {"cancel_clip_rendering", kSync, {}},
      // Synchronous: data model, projects, media.
      {"load_last_render", kSync, {}},
      {"get_temp_dir", kSync, {}},
      {"purge_all_recovery_sessions", kSync, {}},
      {"copy_file", kSync, {{"from", kText}, {"to", kText}}},
      {"detect_source", kSync, {{"filePath", kText}}},
      {"extract_thumbnail", kSync, {{"filePath", kText}}},
      {"get_video_base64", kSync, {{"path", kText}}},
      // Synchronous: clip analysis and the local AI engine.
      {"check_model", kSync, {{"modelSize", kText}}, kTakesApp},
      {"check_local_ai_model", kSync, {}},
      {"detect_hardware", kSync, {}},
      {"get_llm_server_exit_info", kSync, {}},
      {"check_cuda_status", kSync, {}},
      {"cancel_cuda_download", kSync, {}},  // flag command
      {"get_storage_config", kSync, {}},
      {"set_storage_config", kSync, {{"modelsRoot", kOptionalText}}},
      {"get_effective_models_dir", kSync, {}},
      {"load_api_key", kSync, {{"provider", kText}}},
      {"save_api_key", kSync, {{"provider", kText}, {"key", kText}}},
      {"delete_api_key", kSync, {{"provider", kText}}},
      {"list_api_key_providers", kSync, {}},
      // Synchronous: rendering and export, accounts.
      {"cancel_export", kSync, {}},
      {"list_custom_templates", kSync, {}},
      {"get_custom_template", kSync, {{"slug", kText}}},
      {"save_custom_template", kSync, {{"template", kRecord}}},
      {"delete_custom_template", kSync, {{"slug", kText}}},
      {"export_custom_template", kSync, {{"slug", kText}, {"destPath", kText}}},
      {"import_custom_template", kSync, {{"srcPath", kText}}},
      {"cancel_tiktok_oauth", kSync, {}},     // flag command
      {"cancel_youtube_oauth", kSync, {}},    // flag command
      {"cancel_instagram_oauth", kSync, {}},  // flag command

      // Asynchronous: per-clip edit data. Asynchronous bodies read and check their own arguments.
      {"read_clip_trim", kAsync, {}},
      {"update_clip_trim", kAsync, {}},
      {"read_clip_headline", kAsync, {}},
      {"write_clip_headline", kAsync, {}},
      {"apply_headline_style_to_all", kAsync, {}},
      {"read_clip_captions", kAsync, {}},
      {"write_clip_captions", kAsync, {}},
      {"read_clip_copy", kAsync, {}},
      {"write_clip_copy", kAsync, {}},
      // Asynchronous: projects and crash recovery.
      {"create_untitled_project", kAsync, {}},
      {"open_project", kAsync, {}},
      {"save_project", kAsync, {}},
      {"save_project_as", kAsync, {}},
      {"close_project", kAsync, {}},
      {"consolidate_project", kAsync, {}},
      {"inspect_project_state", kAsync, {}},
      {"set_source_video_path", kAsync, {}},
      {"list_recent_projects", kAsync, {}},
      {"remove_recent_project", kAsync, {}},
      {"check_crash_recovery", kAsync, {}},
      {"discard_recovery_session", kAsync, {}},
      {"cleanup_orphan_caches", kAsync, {}},
      {"dev_find_rendered_project", kAsync, {}},
      // Asynchronous: media import and transcription.
      {"import_online_video", kAsync, {}},
      {"transcribe", kAsync, {}},
      // Asynchronous: clip analysis and the local AI engine.
      {"find_clips", kAsync, {}},
      {"generate_clip_copy_alternatives", kAsync, {}},
      {"start_llm_server", kAsync, {}},
      {"stop_llm_server", kAsync, {}},
      {"list_local_models", kAsync, {}},
      {"delete_local_model", kAsync, {}},
      {"download_ai_engine", kAsync, {}},
      {"download_model", kAsync, {}},
      {"model_download_size", kAsync, {}},
      {"download_cuda_libs", kAsync, {}},
      {"verify_api_key", kAsync, {}},
      // Asynchronous: rendering, captions and export.
      {"render_clips", kAsync, {}},
      {"render_single_clip", kAsync, {}},
      {"generate_and_render", kAsync, {}},
      {"calibrate_crops", kAsync, {}},
      {"extract_trim_frames", kAsync, {}},
      {"analyze_content", kAsync, {}},
      {"generate_captions", kAsync, {}},
      {"substitute_caption_template_html", kAsync, {}},
      {"get_caption_template_path", kAsync, {}},
      {"read_caption_template_resource", kAsync, {}},
      {"list_system_fonts", kAsync, {}},
      {"export_clip", kAsync, {}},
      // Asynchronous: sign-in, connected accounts and publishing.
      {"start_google_oauth", kAsync, {}},
      {"send_verification_email", kAsync, {}},
      {"verify_email_otp", kAsync, {}},
      {"product_updates", kAsync, {}},
      {"app_notices", kAsync, {}},
      {"start_tiktok_oauth", kAsync, {}},
      {"get_tiktok_status", kAsync, {}},
      {"disconnect_tiktok", kAsync, {}},
      {"post_to_tiktok", kAsync, {}},
      {"start_youtube_oauth", kAsync, {}},
      {"get_youtube_status", kAsync, {}},
      {"disconnect_youtube", kAsync, {}},
      {"post_to_youtube", kAsync, {}},
      {"start_instagram_oauth", kAsync, {}},
      {"get_instagram_status", kAsync, {}},
      {"disconnect_instagram", kAsync, {}},
      {"post_to_instagram", kAsync, {}},
      {"upload_instagram_temp_clip", kAsync, {}},
      {"cleanup_instagram_temp_clip", kAsync, {}},
  };
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

// Each subsystem adds one line here when its commands exist: `<subsystem>::register_commands();`.
void register_all_commands() {
  core::declare_commands(command_table());
  core::register_commands();
  model::register_commands();
  projects::register_commands();
}

}  // namespace app

// The native commands the interface may call: each name with its mode, the keys and types of its arguments and
// the type of its reply. Spelled once here; tests/app/command_list_test.cpp checks every line against the native
// command table (and prints the line it expects for a command built since). A command that the native side does
// not build yet is listed as `pending`, with its mode: calling it answers "Command {name} not found".
// Record types are the native records' (./records); top-level argument keys are camelCase.

import { invoke, type InvokeArgs } from "./core";
import type {
  ApiKeyCheck,
  ApiKeyProvider,
  CacheCleanupReport,
  CaptionsResult,
  ClipCaptions,
  ClipCopy,
  ClipCopyAlternative,
  ClipHeadline,
  ClipTrim,
  ContentAnalysis,
  CropConfig,
  CudaStatus,
  CustomTemplate,
  DebugInfo,
  InstagramPublishResult,
  InstagramStatus,
  FindClipsResult,
  LastRender,
  LocalModelCheck,
  LocalModelEntry,
  MemoryStatus,
  ModelCheck,
  OnlineVideo,
  OpenProject,
  ProductUpdatesState,
  ProjectInfo,
  ProjectState,
  RecentProject,
  RecoveryCheck,
  RenderedClipResult,
  RenderResult,
  RenderSummary,
  StorageConfig,
  SystemInfo,
  TempClipUpload,
  TiktokPublishResult,
  TiktokStatus,
  TokenResponse,
  TranscriptionFileOutput,
  TranscriptionWord,
  VideoInfo,
  YoutubeStatus,
  YoutubeUploadResult,
} from "./records";

type CommandMode = "sync" | "async";

/** A command's mode; its argument and reply types travel in the type only. */
interface CommandSpec<Args, Reply> {
  readonly mode: CommandMode;
  readonly built: boolean;
  readonly types?: (args: Args) => Reply;
}

function syncCommand<Args, Reply>(): CommandSpec<Args, Reply> {
  return { mode: "sync", built: true };
}

function asyncCommand<Args, Reply>(): CommandSpec<Args, Reply> {
  return { mode: "async", built: true };
}

/** A command the native side does not build (yet); none is listed at present. */
export function pending(mode: CommandMode): CommandSpec<InvokeArgs, unknown> {
  return { mode, built: false };
}

export const commands = {
  // Synchronous: application core.
  get_memory_status: syncCommand<{ requiredHeadroomGb?: number | null }, MemoryStatus>(),
  get_crash_log: syncCommand<{}, string>(),
  save_crash_report: syncCommand<{ content: string }, string>(),
  get_debug_info: syncCommand<{}, DebugInfo>(),
  path_file_size: syncCommand<{ path: string }, number | null>(),
  open_path_in_file_manager: syncCommand<{ path: string }, null>(),
  get_third_party_licenses_path: syncCommand<{}, string>(),
  page_reload_reason: syncCommand<{}, "unresponsive" | "crashed" | null>(),
  set_active_project_cache: syncCommand<{ cacheFolder: string }, null>(),
  note_unsaved_work: syncCommand<{ path: string; dirty: boolean }, null>(),
  get_open_project: syncCommand<{}, OpenProject | null>(),
  schedule_macos_uninstall: syncCommand<{ removeLocalData: boolean }, null>(),
  cancel_pipeline: syncCommand<{}, null>(),
  abort_online_video_download: syncCommand<{}, null>(),
  cancel_transcription: syncCommand<{}, null>(),
  cancel_clip_finding: syncCommand<{}, null>(),
  cancel_ai_download: syncCommand<{}, null>(),
  cancel_clip_rendering: syncCommand<{}, null>(),
  // Synchronous: data model, projects, media.
  load_last_render: syncCommand<{}, LastRender>(),
  get_temp_dir: syncCommand<{}, string>(),
  purge_all_recovery_sessions: syncCommand<{}, null>(),
  // On the pool beside the command thread, so that cancel_export stops it while it runs.
  copy_file: asyncCommand<{ from: string; to: string }, null>(),
  detect_source: asyncCommand<{ filePath: string }, VideoInfo>(),
  extract_thumbnail: asyncCommand<{ filePath: string }, string>(),
  get_video_base64: asyncCommand<{ path: string }, string>(),
  // Synchronous: clip analysis and the local AI engine.
  check_model: syncCommand<{ modelSize: string }, ModelCheck>(),
  check_local_ai_model: syncCommand<{}, LocalModelCheck>(),
  detect_hardware: syncCommand<{}, SystemInfo>(),
  get_llm_server_exit_info: syncCommand<{}, string | null>(),
  check_cuda_status: syncCommand<{}, CudaStatus>(),
  cancel_cuda_download: syncCommand<{}, null>(),
  get_storage_config: syncCommand<{}, StorageConfig>(),
  set_storage_config: syncCommand<{ modelsRoot?: string | null }, StorageConfig>(),
  get_effective_models_dir: syncCommand<{}, string>(),
  load_api_key: asyncCommand<{ provider: string }, string | null>(),
  save_api_key: asyncCommand<{ provider: string; key: string }, null>(),
  delete_api_key: asyncCommand<{ provider: string }, null>(),
  list_api_key_providers: asyncCommand<{}, ApiKeyProvider[]>(),
  // Synchronous: rendering and export, accounts.
  cancel_export: syncCommand<{}, null>(),
  list_custom_templates: syncCommand<{}, CustomTemplate[]>(),
  get_custom_template: syncCommand<{ slug: string }, CustomTemplate>(),
  save_custom_template: syncCommand<{ template: CustomTemplate }, CustomTemplate>(),
  delete_custom_template: syncCommand<{ slug: string }, null>(),
  export_custom_template: syncCommand<{ slug: string; destPath: string }, null>(),
  import_custom_template: syncCommand<{ srcPath: string }, CustomTemplate>(),
  cancel_tiktok_oauth: syncCommand<{}, null>(),
  cancel_youtube_oauth: syncCommand<{}, null>(),
  cancel_instagram_oauth: syncCommand<{}, null>(),

  // Asynchronous: per-clip edit data.
  read_clip_trim: asyncCommand<{ cacheFolder: string; clipIndex: number }, ClipTrim>(),
  update_clip_trim: asyncCommand<{ cacheFolder: string; clipIndex: number; trim: ClipTrim }, null>(),
  read_clip_headline: asyncCommand<{ cacheFolder: string; clipIndex: number }, ClipHeadline>(),
  write_clip_headline: asyncCommand<{ cacheFolder: string; clipIndex: number; headline: ClipHeadline }, null>(),
  apply_headline_style_to_all: asyncCommand<{ cacheFolder: string; sourceClipIndex: number; clipCount: number }, null>(),
  read_clip_captions: asyncCommand<{ cacheFolder: string; clipIndex: number }, ClipCaptions>(),
  write_clip_captions: asyncCommand<{ cacheFolder: string; clipIndex: number; captions: ClipCaptions }, null>(),
  read_clip_copy: asyncCommand<{ cacheFolder: string; clipIndex: number }, ClipCopy>(),
  write_clip_copy: asyncCommand<{ cacheFolder: string; clipIndex: number; copy: ClipCopy }, null>(),
  // Asynchronous: projects and crash recovery.
  create_untitled_project: asyncCommand<{}, ProjectInfo>(),
  open_project: asyncCommand<{ path: string }, ProjectInfo>(),
  save_project: asyncCommand<{ path: string }, string>(),
  save_project_as: asyncCommand<{ currentFolder: string; targetPath: string }, ProjectInfo>(),
  close_project: asyncCommand<{ path: string; discardIfUntitled: boolean }, null>(),
  consolidate_project: asyncCommand<{ path: string }, null>(),
  inspect_project_state: asyncCommand<{ cacheFolder: string }, ProjectState>(),
  set_source_video_path: asyncCommand<{ cacheFolder: string; path: string }, null>(),
  list_recent_projects: asyncCommand<{}, RecentProject[]>(),
  remove_recent_project: asyncCommand<{ path: string }, null>(),
  check_crash_recovery: asyncCommand<{}, RecoveryCheck>(),
  discard_recovery_session: asyncCommand<{ folder: string }, null>(),
  cleanup_orphan_caches: asyncCommand<{}, CacheCleanupReport>(),
  dev_find_rendered_project: asyncCommand<{}, string>(),
  // Asynchronous: media import and transcription.
  transcribe: asyncCommand<{ filePath: string; timeframeStart?: number | null; timeframeEnd?: number | null; devicePreference?: string | null; language?: string | null; acceptLanguageMismatch?: boolean | null }, TranscriptionFileOutput>(),
  import_online_video: asyncCommand<{ url: string }, OnlineVideo>(),
  // Asynchronous: clip analysis and the local AI engine.
  find_clips: asyncCommand<{ transcriptPath: string; duration: number; apiKey?: string | null; provider?: string | null; model?: string | null; numClips?: number | null; clipLength?: string | null; genre?: string | null; autoHook?: boolean | null; promptText?: string | null }, FindClipsResult>(),
  generate_clip_copy_alternatives: asyncCommand<{ transcript: string; currentHeadline: string; spokenHook: string; apiKey?: string | null; provider?: string | null; model?: string | null }, ClipCopyAlternative[]>(),
  start_llm_server: asyncCommand<{ owner?: string | null; modelKey?: string | null; devicePreference?: string | null }, string>(),
  stop_llm_server: asyncCommand<{ reason?: string | null; ifIdle?: boolean | null; owner?: string | null }, null>(),
  list_local_models: asyncCommand<{}, LocalModelEntry[]>(),
  delete_local_model: asyncCommand<{ modelKey: string }, number>(),
  download_ai_engine: asyncCommand<{ modelSize: string }, string>(),
  download_model: asyncCommand<{ modelSize: string }, string>(),
  model_download_size: asyncCommand<{}, number | null>(),
  download_cuda_libs: asyncCommand<{}, null>(),
  verify_api_key: asyncCommand<{ provider: string; key: string }, ApiKeyCheck>(),
  // Asynchronous: rendering, captions and export.
  render_clips: asyncCommand<{ filePath: string; clipsJson: string; vertical: boolean; captionStyle?: string | null; reframeMode?: string | null; multiPerson?: boolean | null }, RenderSummary>(),
  render_single_clip: asyncCommand<{ filePath: string; clipJson: string; captionStyle: string; maxWords: number; reframeMode?: string | null; multiPerson?: boolean | null; clipIndex?: number | null }, RenderedClipResult>(),
  generate_and_render: asyncCommand<{ filePath: string; segmentsJson: string; cropConfigJson: string; fps: number; width: number; height: number }, RenderResult>(),
  calibrate_crops: asyncCommand<{ filePath: string; width: number; height: number; duration: number }, CropConfig>(),
  extract_trim_frames: asyncCommand<{ filePath: string; start: number; duration: number; count: number }, string[]>(),
  analyze_content: asyncCommand<{ transcriptWords: TranscriptionWord[]; style: string; duration: number }, ContentAnalysis>(),
  generate_captions: asyncCommand<{ transcriptWords: TranscriptionWord[]; style: string; videoWidth: number; videoHeight: number }, CaptionsResult>(),
  substitute_caption_template_html: asyncCommand<{ style: string; customTemplateSlug?: string | null }, string>(),
  get_caption_template_path: asyncCommand<{ style: string }, string>(),
  read_caption_template_resource: asyncCommand<{ relative: string }, string>(),
  list_system_fonts: asyncCommand<{}, string[]>(),
  export_clip: asyncCommand<{ cacheFolder: string; clipIndex: number; previewMp4Path: string; outputPath: string; maxResolution?: number | null; multiPerson?: boolean | null }, "exported" | "cancelled">(),
  // Asynchronous: sign-in, connected accounts and publishing.
  start_google_oauth: asyncCommand<{}, TokenResponse>(),
  send_verification_email: asyncCommand<{ firebaseIdToken: string }, string>(),
  verify_email_otp: asyncCommand<{ firebaseIdToken: string; code: string }, null>(),
  product_updates: asyncCommand<{ firebaseIdToken: string; enabled?: boolean | null }, ProductUpdatesState>(),
  app_notices: asyncCommand<{}, unknown>(),
  start_tiktok_oauth: asyncCommand<{}, TiktokStatus>(),
  get_tiktok_status: asyncCommand<{}, TiktokStatus>(),
  disconnect_tiktok: asyncCommand<{}, null>(),
  post_to_tiktok: asyncCommand<{ videoPath: string; caption: string }, TiktokPublishResult>(),
  start_youtube_oauth: asyncCommand<{}, YoutubeStatus>(),
  get_youtube_status: asyncCommand<{}, YoutubeStatus>(),
  disconnect_youtube: asyncCommand<{}, null>(),
  post_to_youtube: asyncCommand<{ videoPath: string; title: string; description: string; tags: string[] }, YoutubeUploadResult>(),
  start_instagram_oauth: asyncCommand<{}, InstagramStatus>(),
  get_instagram_status: asyncCommand<{}, InstagramStatus>(),
  disconnect_instagram: asyncCommand<{}, null>(),
  post_to_instagram: asyncCommand<{ videoUrl: string; caption: string }, InstagramPublishResult>(),
  upload_instagram_temp_clip: asyncCommand<{ videoPath: string; firebaseIdToken: string }, TempClipUpload>(),
  cleanup_instagram_temp_clip: asyncCommand<{ r2Key: string; firebaseIdToken: string }, null>(),
} as const;

export type CommandName = keyof typeof commands;
export type CommandArgs<K extends CommandName> =
  (typeof commands)[K] extends CommandSpec<infer Args, unknown> ? Args : never;
export type CommandReply<K extends CommandName> =
  (typeof commands)[K] extends CommandSpec<never, infer Reply> ? Reply : never;

/** The arguments a call of `K` takes: none for a command without arguments, else its one argument object. */
type CommandCallArgs<K extends CommandName> = keyof CommandArgs<K> extends never ? [] : [CommandArgs<K>];

/** Calls a native command with its typed arguments (none for a command that takes none). */
export function invokeCommand<K extends CommandName>(name: K, ...args: CommandCallArgs<K>): Promise<CommandReply<K>> {
  return invoke<CommandReply<K>>(name, (args[0] ?? {}) as InvokeArgs);
}

/** The shape of `invokeCommand`, for code that is handed the call (tests hand a scripted one). */
export type InvokeCommand = typeof invokeCommand;

// Generated from the native command table (src/app/command_table.cpp) by rv_interface_types; do not edit.
// Each command the interface may call: its mode, the keys and types of its arguments (camelCase at the top
// level, {} for none) and the type of its reply. Record types are the native records' (./records).

import { asyncCommand, syncCommand } from "./commandSpec";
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
  FindClipsResult,
  InstagramPublishResult,
  InstagramStatus,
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
  RenderResult,
  RenderSummary,
  RenderedClipResult,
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

export const commands = {
  get_memory_status: syncCommand<{ requiredHeadroomGb?: number | null }, MemoryStatus>(),
  get_crash_log: syncCommand<{}, string>(),
  save_crash_report: syncCommand<{ content: string }, string>(),
  path_file_size: syncCommand<{ path: string }, number | null>(),
  open_path_in_file_manager: syncCommand<{ path: string }, null>(),
  get_third_party_licenses_path: syncCommand<{}, string>(),
  schedule_macos_uninstall: syncCommand<{ removeLocalData: boolean }, null>(),
  cancel_pipeline: syncCommand<{}, null>(),
  cancel_transcription: syncCommand<{}, null>(),
  cancel_clip_finding: syncCommand<{}, null>(),
  cancel_clip_rendering: syncCommand<{}, null>(),
  cancel_ai_download: syncCommand<{}, null>(),
  abort_online_video_download: syncCommand<{}, null>(),
  cancel_cuda_download: syncCommand<{}, null>(),
  cancel_tiktok_oauth: syncCommand<{}, null>(),
  cancel_youtube_oauth: syncCommand<{}, null>(),
  cancel_instagram_oauth: syncCommand<{}, null>(),
  get_temp_dir: syncCommand<{}, string>(),
  set_active_project_cache: syncCommand<{ cacheFolder: string }, null>(),
  purge_all_recovery_sessions: syncCommand<{}, null>(),
  copy_file: asyncCommand<{ from: string; to: string }, null>(),
  load_last_render: syncCommand<{}, LastRender>(),
  discard_recovery_session: asyncCommand<{ folder: string }, null>(),
  check_crash_recovery: asyncCommand<{}, RecoveryCheck>(),
  cleanup_orphan_caches: asyncCommand<{}, CacheCleanupReport>(),
  create_untitled_project: asyncCommand<{}, ProjectInfo>(),
  open_project: asyncCommand<{ path: string }, ProjectInfo>(),
  save_project: asyncCommand<{ path: string }, string>(),
  save_project_as: asyncCommand<{ currentFolder: string; targetPath: string }, ProjectInfo>(),
  close_project: asyncCommand<{ path: string; discardIfUntitled: boolean }, null>(),
  note_unsaved_work: syncCommand<{ path: string; dirty: boolean }, null>(),
  get_open_project: syncCommand<{}, OpenProject | null>(),
  consolidate_project: asyncCommand<{ path: string }, null>(),
  set_source_video_path: asyncCommand<{ cacheFolder: string; path: string }, null>(),
  inspect_project_state: asyncCommand<{ cacheFolder: string }, ProjectState>(),
  list_recent_projects: asyncCommand<{}, RecentProject[]>(),
  remove_recent_project: asyncCommand<{ path: string }, null>(),
  dev_find_rendered_project: asyncCommand<{}, string>(),
  read_clip_trim: asyncCommand<{ cacheFolder: string; clipIndex: number }, ClipTrim>(),
  update_clip_trim: asyncCommand<{ cacheFolder: string; clipIndex: number; trim: ClipTrim }, null>(),
  read_clip_captions: asyncCommand<{ cacheFolder: string; clipIndex: number }, ClipCaptions>(),
  write_clip_captions: asyncCommand<{ cacheFolder: string; clipIndex: number; captions: ClipCaptions }, null>(),
  read_clip_headline: asyncCommand<{ cacheFolder: string; clipIndex: number }, ClipHeadline>(),
  write_clip_headline: asyncCommand<{ cacheFolder: string; clipIndex: number; headline: ClipHeadline }, null>(),
  apply_headline_style_to_all: asyncCommand<
    { cacheFolder: string; sourceClipIndex: number; clipCount: number },
    null
  >(),
  read_clip_copy: asyncCommand<{ cacheFolder: string; clipIndex: number }, ClipCopy>(),
  write_clip_copy: asyncCommand<{ cacheFolder: string; clipIndex: number; copy: ClipCopy }, null>(),
  list_custom_templates: syncCommand<{}, CustomTemplate[]>(),
  get_custom_template: syncCommand<{ slug: string }, CustomTemplate>(),
  save_custom_template: syncCommand<{ template: CustomTemplate }, CustomTemplate>(),
  delete_custom_template: syncCommand<{ slug: string }, null>(),
  export_custom_template: syncCommand<{ slug: string; destPath: string }, null>(),
  import_custom_template: syncCommand<{ srcPath: string }, CustomTemplate>(),
  get_caption_template_path: asyncCommand<{ style: string }, string>(),
  read_caption_template_resource: asyncCommand<{ relative: string }, string>(),
  substitute_caption_template_html: asyncCommand<{ style: string; customTemplateSlug?: string | null }, string>(),
  list_system_fonts: asyncCommand<{}, string[]>(),
  render_clips: asyncCommand<
    {
      filePath: string;
      clipsJson: string;
      vertical: boolean;
      captionStyle?: string | null;
      reframeMode?: string | null;
      multiPerson?: boolean | null;
    },
    RenderSummary
  >(),
  render_single_clip: asyncCommand<
    {
      filePath: string;
      clipJson: string;
      captionStyle: string;
      maxWords: number;
      reframeMode?: string | null;
      multiPerson?: boolean | null;
      clipIndex?: number | null;
    },
    RenderedClipResult
  >(),
  extract_trim_frames: asyncCommand<{ filePath: string; start: number; duration: number; count: number }, string[]>(),
  export_clip: asyncCommand<
    {
      cacheFolder: string;
      clipIndex: number;
      previewMp4Path: string;
      outputPath: string;
      maxResolution?: number | null;
      multiPerson?: boolean | null;
    },
    "exported" | "cancelled"
  >(),
  cancel_export: syncCommand<{}, null>(),
  calibrate_crops: asyncCommand<{ filePath: string; width: number; height: number; duration: number }, CropConfig>(),
  analyze_content: asyncCommand<
    { transcriptWords: TranscriptionWord[]; style: string; duration: number },
    ContentAnalysis
  >(),
  generate_and_render: asyncCommand<
    { filePath: string; segmentsJson: string; cropConfigJson: string; fps: number; width: number; height: number },
    RenderResult
  >(),
  generate_captions: asyncCommand<
    { transcriptWords: TranscriptionWord[]; style: string; videoWidth: number; videoHeight: number },
    CaptionsResult
  >(),
  transcribe: asyncCommand<
    {
      filePath: string;
      timeframeStart?: number | null;
      timeframeEnd?: number | null;
      devicePreference?: string | null;
      language?: string | null;
      acceptLanguageMismatch?: boolean | null;
    },
    TranscriptionFileOutput
  >(),
  get_storage_config: syncCommand<{}, StorageConfig>(),
  set_storage_config: syncCommand<{ modelsRoot?: string | null }, StorageConfig>(),
  get_effective_models_dir: syncCommand<{}, string>(),
  check_local_ai_model: syncCommand<{}, LocalModelCheck>(),
  check_model: syncCommand<{ modelSize: string }, ModelCheck>(),
  download_model: asyncCommand<{ modelSize: string }, string>(),
  model_download_size: asyncCommand<{}, number | null>(),
  find_clips: asyncCommand<
    {
      transcriptPath: string;
      duration: number;
      apiKey?: string | null;
      provider?: string | null;
      model?: string | null;
      numClips?: number | null;
      clipLength?: string | null;
      genre?: string | null;
      autoHook?: boolean | null;
      promptText?: string | null;
    },
    FindClipsResult
  >(),
  start_llm_server: asyncCommand<
    { owner?: string | null; modelKey?: string | null; devicePreference?: string | null },
    string
  >(),
  stop_llm_server: asyncCommand<{ reason?: string | null; ifIdle?: boolean | null; owner?: string | null }, null>(),
  get_llm_server_exit_info: syncCommand<{}, string | null>(),
  list_local_models: asyncCommand<{}, LocalModelEntry[]>(),
  download_ai_engine: asyncCommand<{ modelSize: string }, string>(),
  delete_local_model: asyncCommand<{ modelKey: string }, number>(),
  load_api_key: asyncCommand<{ provider: string }, string | null>(),
  save_api_key: asyncCommand<{ provider: string; key: string }, null>(),
  delete_api_key: asyncCommand<{ provider: string }, null>(),
  list_api_key_providers: asyncCommand<{}, ApiKeyProvider[]>(),
  verify_api_key: asyncCommand<{ provider: string; key: string }, ApiKeyCheck>(),
  detect_hardware: syncCommand<{}, SystemInfo>(),
  get_debug_info: syncCommand<{}, DebugInfo>(),
  download_cuda_libs: asyncCommand<{}, null>(),
  generate_clip_copy_alternatives: asyncCommand<
    {
      transcript: string;
      currentHeadline: string;
      spokenHook: string;
      apiKey?: string | null;
      provider?: string | null;
      model?: string | null;
    },
    ClipCopyAlternative[]
  >(),
  check_cuda_status: syncCommand<{}, CudaStatus>(),
  detect_source: asyncCommand<{ filePath: string }, VideoInfo>(),
  extract_thumbnail: asyncCommand<{ filePath: string }, string>(),
  get_video_base64: asyncCommand<{ path: string }, string>(),
  import_online_video: asyncCommand<{ url: string }, OnlineVideo>(),
  start_google_oauth: asyncCommand<{}, TokenResponse>(),
  send_verification_email: asyncCommand<{ firebaseIdToken: string }, string>(),
  verify_email_otp: asyncCommand<{ firebaseIdToken: string; code: string }, null>(),
  product_updates: asyncCommand<{ firebaseIdToken: string; enabled?: boolean | null }, ProductUpdatesState>(),
  app_notices: asyncCommand<{}, unknown>(),
  start_youtube_oauth: asyncCommand<{}, YoutubeStatus>(),
  get_youtube_status: asyncCommand<{}, YoutubeStatus>(),
  disconnect_youtube: asyncCommand<{}, null>(),
  post_to_youtube: asyncCommand<
    { videoPath: string; title: string; description: string; tags: string[] },
    YoutubeUploadResult
  >(),
  start_tiktok_oauth: asyncCommand<{}, TiktokStatus>(),
  get_tiktok_status: asyncCommand<{}, TiktokStatus>(),
  disconnect_tiktok: asyncCommand<{}, null>(),
  post_to_tiktok: asyncCommand<{ videoPath: string; caption: string }, TiktokPublishResult>(),
  start_instagram_oauth: asyncCommand<{}, InstagramStatus>(),
  get_instagram_status: asyncCommand<{}, InstagramStatus>(),
  disconnect_instagram: asyncCommand<{}, null>(),
  post_to_instagram: asyncCommand<{ videoUrl: string; caption: string }, InstagramPublishResult>(),
  upload_instagram_temp_clip: asyncCommand<{ videoPath: string; firebaseIdToken: string }, TempClipUpload>(),
  cleanup_instagram_temp_clip: asyncCommand<{ r2Key: string; firebaseIdToken: string }, null>(),
  page_reload_reason: syncCommand<{}, "unresponsive" | "crashed" | null>(),
  collect_page_garbage: asyncCommand<{}, null>(),
} as const;

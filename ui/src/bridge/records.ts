// The records that native commands answer with and take, as the interface reads them. Fields keep the native
// side's snake_case names; top-level command arguments are camelCase (see the command list).
// tests/app/record_list_test.cpp checks every record declared natively against its declaration (field names,
// keys that may be left out, value types) and prints the interface it expects for one that differs.
// One file past the usual size on purpose: it mirrors the native declarations one to one, and that test reads
// it whole.

/** An open project (create, open, save as). */
export interface ProjectInfo {
  /** The saved file, or the session folder while untitled. */
  path: string;
  cache_folder: string;
  project_id: string;
  untitled: boolean;
  name: string;
  modified_at: string;
}

/** The project open on the native side (get_open_project), as a page loaded again takes it up. */
export interface OpenProject {
  project: ProjectInfo;
  /** A write landed in its session since the last save, or an earlier run's end kept its changes. */
  dirty: boolean;
  /** An untitled session opened again from crash recovery: it holds work. */
  recovered: boolean;
  /** Where its open set aside a record of its session that could not be read. */
  set_aside_record?: string;
}

export interface RecentProject {
  path: string;
  name: string;
  /** RFC 3339. */
  last_opened_at: string;
  thumbnail_path: string | null;
}

export interface RecoverySession {
  /** RFC 3339. */
  modified_at: string;
  folder: string;
}

export interface RecoveryCheck {
  untitled_recoveries: RecoverySession[];
}

export interface CacheCleanupReport {
  recovery_folders_deleted: number;
  legacy_temp_files_deleted: number;
  bytes_freed: number;
}

type ProjectPhase = "import" | "processing" | "editor";

export interface ClipSegment {
  start: number;
  end: number;
  reason?: string | null;
}

interface ClipZoomMoment {
  /** Seconds on the source time line. */
  time: number;
  /** "normal", "punched_in" or "tight" as the analysis writes it. */
  level: string;
}

/** One clip chosen by the analysis; passed back unchanged to the render. */
export interface Clip {
  /** The envelope on the source time line. */
  start: number;
  end: number;
  /** The length of the finished clip (the sum of its segments). */
  duration: number | null;
  title: string | null;
  hook: string | null;
  post_caption?: string | null;
  content_type: string | null;
  zoom_moments: ClipZoomMoment[] | null;
  segments?: ClipSegment[] | null;
}

export interface RenderedClip {
  title: string;
  hook: string;
  post_caption: string;
  start: number;
  end: number;
  duration: number;
  /** The rendered preview, or null. */
  path: string | null;
  /** A "data:image/jpeg;base64," text, or null. */
  thumbnail: string | null;
  /** As the analysis gave them: left out or null when it gave none. */
  segments?: ClipSegment[] | null;
}

/** One clip of load_last_render, read back from the project cache. */
interface LastRenderClip {
  /** "Untitled" when the stored clip has none. */
  title: string;
  hook?: string | null;
  post_caption?: string | null;
  /** The rendered video found for the clip, or null. */
  path: string | null;
  /** A "data:image/jpeg;base64," text, or null. */
  thumbnail: string | null;
  duration: number;
  start: number;
  end: number;
  segments?: ClipSegment[] | null;
}

/** The reply of load_last_render: the clips of the last render in the project cache. */
export interface LastRender {
  clips: LastRenderClip[];
  source_file: string | null;
}

export interface ProjectState {
  last_phase: ProjectPhase;
  source_video_path: string | null;
  rendered_clips: RenderedClip[];
}

export interface CaptionWord {
  word: string;
  start: number;
  end: number;
}

/** A transcript word as the full-edit commands take it. */
export type TranscriptionWord = CaptionWord;

export interface ClipCaptions {
  words: CaptionWord[];
  style_preset: string;
  max_words: number;
}

export type HeadlineStyle = "clean" | "boxed" | "bold";
export type HeadlinePosition = "top" | "center" | "bottom";

export interface ClipHeadline {
  enabled: boolean;
  text: string;
  style: HeadlineStyle;
  position: HeadlinePosition;
  font_size: number;
  /** "#" and six hexadecimal digits. */
  text_color: string;
  accent_color: string;
}

export type CopyTone = "bold" | "direct" | "curiosity";

export interface ClipCopyAlternative {
  tone: CopyTone;
  headline: string;
  post_caption: string;
}

export interface ClipCopy {
  spoken_hook: string;
  post_caption: string;
  alternatives: ClipCopyAlternative[];
}

export interface ClipTrim {
  start_offset: number;
  end_offset: number;
}

/**
 * A clip's own settings in the editor (read_clip_settings, write_clip_settings): its title, reframe mode ("auto" or
 * "full"), caption style and words per phrase, and whether it is selected to go on to export. Null: nothing stored,
 * the clip has the project's default. Read, a clip with a captions file has that file's style and words per phrase;
 * written, a null field leaves the stored one as it is.
 */
export interface ClipSettings {
  title: string | null;
  reframe_mode: string | null;
  caption_style: string | null;
  max_words: number | null;
  selected: boolean | null;
}

export interface VideoInfo {
  width: number;
  height: number;
  fps: number;
  duration_secs: number;
  duration_display: string;
  codec: string;
  audio_codec: string;
  audio_channels: number;
  audio_sample_rate: number;
  file_size_mb: number;
  file_name: string;
  file_path: string;
}

export type OnlinePlatform = "youtube" | "twitch" | "kick";

export interface OnlineVideo {
  file_path: string;
  title: string;
  duration: number;
  platform: OnlinePlatform;
}

export interface TranscriptionFileOutput {
  words: CaptionWord[];
  word_count: number;
  duration: number;
  language: string;
}

export interface MemoryStatus {
  supported: boolean;
  pressure: string;
  total_bytes: number;
  available_bytes: number;
  required_headroom_bytes: number;
  shortfall_bytes: number;
  should_warn: boolean;
  top_apps: { name: string; memory_bytes: number }[];
}

/** Display texts describing the installation (`log_path` is never shown). */
export interface DebugInfo {
  app_version?: string;
  os?: string;
  cpu?: string;
  cpu_cores?: string;
  ram_gb?: string;
  gpu?: string;
  python?: string;
  gpu_support?: string;
  llm_server?: string;
  log_path?: string;
}

export type ProviderId = "openai" | "claude" | "gemini" | "groq" | "openrouter";

interface GpuInfo {
  name: string;
  vram_mb: number;
  /** Shares main memory. */
  unified_memory: boolean;
}

interface DriveInfo {
  letter: string;
  total_gb: number;
  free_gb: number;
  is_system: boolean;
}

export interface SystemInfo {
  cpu_name: string;
  physical_cores: number;
  logical_cores: number;
  ram_gb: number;
  gpu: GpuInfo | null;
  drives: DriveInfo[];
  os: string;
}

export interface CudaStatus {
  installed: boolean;
  expected_version: string;
  installed_version: string | null;
  path: string;
  flavor: "legacy" | "blackwell";
}

export interface ModelCheck {
  downloaded: boolean;
  path: string | null;
}

export interface LocalModelCheck {
  found: boolean;
  model_name: string;
  size_mb: number;
  path?: string; // only when a model was found
}

export interface LocalModelEntry {
  key: string;
  display_name: string;
  size_mb: number | null;
  min_vram_gb: number;
  notes: string;
  downloaded: boolean;
  path: string | null;
  actual_size_mb: number | null;
}

export interface StorageConfig {
  models_root: string | null;
}

export interface ApiKeyProvider {
  provider: ProviderId;
  has_key: boolean;
}

export interface ApiKeyCheck {
  outcome: "response" | "unreachable";
  http_status: number | null;
  reason: string | null;
}

export interface FindClipsResult {
  clips: Clip[];
  clips_found: number;
  provider: string;
}

/** Overrides of a built-in caption style; an absent or null field keeps the base style's value. */
export interface TemplateParams {
  font_family?: string | null;
  font_size_px?: number | null;
  font_weight?: number | null;
  letter_spacing_px?: number | null;
  primary_color?: string | null;
  highlight_color?: string | null;
  stroke_color?: string | null;
  stroke_width_px?: number | null;
  bottom_offset_px?: number | null;
  max_words_per_phrase?: number | null;
  padding_x_px?: number | null;
}

export interface CustomTemplate {
  slug: string;
  name: string;
  base_template: string;
  version: number;
  params: TemplateParams;
  /** Unix seconds. */
  created_at: number;
  updated_at: number;
}

/** A crop window in source pixels (top-left corner x, y). */
interface CropDimensions {
  w: number;
  h: number;
  x: number;
  y: number;
}

/** One framing of the full-edit mode: its crop window (null: the whole frame) and its ffmpeg filter. */
interface CropPreset {
  crop: CropDimensions | null;
  filter: string;
}

interface FaceCenter {
  x: number;
  y: number;
}

/** The crop calibration of one source; presets are looked up by name ("normal", "punched_in", "tight"). */
export interface CropConfig {
  source_width: number;
  source_height: number;
  face_center: FaceCenter;
  crops: Record<string, CropPreset>;
}

/** One edit decision of the full-edit mode. */
interface Segment {
  start: number;
  end: number;
  /** "main" or "broll". */
  source: string;
  /** A preset name of the calibration. */
  crop: string;
  /** "cta", "emotional", "factual", "list", "story", or "transition" for a silence. */
  content_type: string;
  silence: boolean;
  caption_highlight: string | null;
}

export interface ContentAnalysis {
  segments: Segment[];
  segment_count: number;
  total_duration: number;
  broll_percentage: number;
}

export interface RenderedClipResult {
  clip_number: number;
  title: string;
  filename: string;
  path: string | null;
  success: boolean;
  size_mb: number;
  error: string | null;
  error_code: string | null;
  thumbnail: string | null;
  duration: number;
  segment_count: number;
}

export interface RenderSummary {
  total_clips: number;
  successful: number;
  clips: RenderedClipResult[];
}

export interface RenderResult {
  output_path: string;
  duration_secs: number;
  file_size_mb: number;
}

export interface CaptionsResult {
  caption_count: number;
  ass_path: string;
}

/** The tokens of a finished Google sign-in in the browser. */
interface GoogleOAuthTokens {
  id_token: string;
  access_token: string;
}
/** The native name of the sign-in tokens. */
export type TokenResponse = GoogleOAuthTokens;

export interface ProductUpdatesState {
  email: string;
  enabled: boolean;
  canSend: boolean;
}

export interface YoutubeStatus {
  connected: boolean;
  channel_id: string | null;
  channel_title: string | null;
}

export interface YoutubeUploadResult {
  video_id: string;
}

export interface InstagramStatus {
  connected: boolean;
  ig_user_id: string | null;
  username: string | null;
}

export interface InstagramPublishResult {
  media_id: string;
}

/** The temporary public copy of a clip on the clip host. */
export interface TempClipUpload {
  public_url: string;
  r2_key: string;
}

/** The connected TikTok account (`connected` false and every other member null when none is). */
export interface TiktokStatus {
  connected: boolean;
  open_id: string | null;
  display_name: string | null;
  username: string | null;
  avatar_url: string | null;
}

export interface TiktokPublishResult {
  publish_id: string;
}

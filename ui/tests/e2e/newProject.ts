// A new untitled project with a talk imported into it: what the page tests that go from home to the Style page
// answer on the way.

import type { FakeBridgeOptions } from "../../src/testing/fakeBridge";

export const PROJECT = {
  path: "/tmp/r/s",
  cache_folder: "/tmp/r/s",
  project_id: "p",
  untitled: true,
  name: "Untitled",
  modified_at: "2026-01-01T00:00:00Z",
};

export const VIDEO = {
  width: 1920,
  height: 1080,
  fps: 30,
  duration_secs: 754.2,
  duration_display: "12:34",
  codec: "h264",
  audio_codec: "aac",
  audio_channels: 2,
  audio_sample_rate: 48000,
  file_size_mb: 512.3,
  file_name: "talk.mp4",
  file_path: "/home/me/talk.mp4",
};

/** The commands of home, a new project and the import of VIDEO (a test adds the thumbnail and the Style page's). */
export function newProjectCommands(): FakeBridgeOptions["commands"] {
  return {
    "shell:app.version": { result: "1.0.56" },
    list_recent_projects: { result: [] },
    check_crash_recovery: { result: { untitled_recoveries: [] } },
    app_notices: { result: { banner: null, limited_caption_styles: [] } },
    set_active_project_cache: { result: null },
    create_untitled_project: { result: PROJECT },
    set_source_video_path: { result: null },
    detect_source: { result: VIDEO },
    read_caption_template_resource: { result: "/* gsap */" },
  };
}

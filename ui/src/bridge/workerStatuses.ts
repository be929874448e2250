// Generated from scripts/worker_statuses.json by cmake/worker_statuses.py; do not edit.
// The status lines of the workers whose lines reach the page as printed: `status` names the line, and
// every other member is optional (a worker leaves out what it does not know).

/** A status line of transcribe.py, as printed. */
export type TranscriptionStatus =
  | { status: "audio_partial"; partial?: boolean; recovered_seconds?: number }
  | { status: "audio_ready"; audio_seconds?: number; available_mb?: number; commit_free_mb?: number }
  | { status: "complete"; cleanup?: string; language?: string; word_count?: number }
  | { status: "cuda_unavailable" | "gpu_fallback"; message?: string }
  | { status: "dependency_missing"; component?: string; error_code?: string; message?: string; module?: string }
  | {
      status: "error";
      compute?: string;
      error_code?: string;
      foreign_script_share?: number;
      free_mb?: number;
      language?: string;
      message?: string;
      required_free_mb?: number;
      scripts?: Record<string, number>;
      traceback?: string;
    }
  | { status: "extracting_audio"; end?: number; start?: number }
  | { status: "gpu_low_vram"; compute?: string; free_mb?: number; message?: string; required_free_mb?: number }
  | {
      status: "heard_language";
      accepted?: boolean;
      heard?: string;
      mismatch?: boolean;
      probability?: number;
      requested?: string;
    }
  | { status: "heard_language_unavailable" | "low_memory_model_skipped"; reason?: string }
  | {
      status: "loading_model";
      compute?: string;
      cuda_flavor?: string | null;
      cuda_version?: string | null;
      device?: string;
      device_preference?: string;
      gpu_name?: string | null;
      vram_before_load_mb?: number;
    }
  | { status: "low_memory_mode"; stored_model?: string }
  | {
      status: "model_ready";
      available_mb?: number;
      commit_free_mb?: number;
      device?: string;
      vram_after_load_mb?: number;
    }
  | { status: "output_written"; language?: string; word_count?: number }
  | { status: "preparing_low_memory_model"; percent?: number }
  | { status: "transcribing"; available_mb?: number; commit_free_mb?: number; progress?: number }
  | { status: "transcribing_in_windows"; audio_seconds?: number; window_seconds?: number }
  | { status: "transcription_iterator_ready"; device?: string; duration?: number; language?: string }
  | {
      status: "transcription_recovered";
      backend?: string;
      device?: string;
      last_stage?: string;
      native_exit?: string;
      runtime?: string;
    };

/** A status line of analyze_llm.py, as printed. */
export type ClipAnalysisStatus =
  | { status: "analysis_finished"; elapsed_seconds?: number }
  | {
      status: "analysis_heartbeat";
      elapsed_seconds?: number;
      generated_tokens?: number;
      generation_phase?: string;
      message?: string;
    }
  | { status: "analyzing"; candidate_budget?: number; duration?: number; target_clips?: number; word_count?: number }
  | {
      status: "calling_ai";
      candidate_budget?: number;
      model?: string;
      num_chunks?: number;
      provider?: string;
      target_clips?: number;
    }
  | { status: "chunk_complete"; chunk_clips?: number; chunk_index?: number }
  | { status: "chunk_empty_retrying" | "chunk_error" | "chunk_parse_retrying"; chunk_index?: number; error?: string }
  | { status: "chunk_started"; chunk_index?: number; num_chunks?: number }
  | {
      status: "chunk_threshold_resolved";
      provider?: string;
      target_chars_per_chunk?: number;
      transcript_chars?: number;
    }
  | { status: "clip_text_language_repaired"; clips?: number; fields_replaced?: number; language?: string }
  | {
      status: "complete";
      clips?: { title: string; duration: number | null; content_type: string }[];
      clips_found?: number;
      selection_source?: string;
      target_clips?: number;
    }
  | { status: "diagnose_write_failed"; error?: string }
  | { status: "dropped_unclean_clips"; dropped?: number; reason?: string }
  | { status: "empty_selection_retrying" | "parse_retrying" | "validation_retry_failed"; message?: string }
  | { status: "error"; error_code?: string; message?: string }
  | { status: "kept_imperfect_clips"; count?: number; reason?: string }
  | { status: "llm_inference_stalled"; elapsed_seconds?: number; reason?: string }
  | { status: "llm_inference_timeout"; attempt?: number; message?: string; timeout_seconds?: number }
  | { status: "llm_server_http_error"; attempt?: number; error?: string; http_status?: number }
  | { status: "llm_server_retry"; attempt?: number; backoff_seconds?: number; error?: string; max_attempts?: number }
  | { status: "loading_transcript" | "parsing_response" }
  | { status: "local_context_verified"; estimated_chunks?: number; measurement?: string; verified_chunks?: number }
  | { status: "local_output_mode"; model_key?: string; structured_first_pass?: boolean }
  | {
      status: "long_transcript_chunked";
      num_chunks?: number;
      target_clips_per_chunk?: number;
      total_chars?: number;
      total_words?: number;
    }
  | { status: "parsed_clips"; count?: number; retry?: boolean }
  | { status: "provider_error"; http_status?: number; provider?: string; reason?: string }
  | { status: "provider_finish_reason"; finish_reason?: string; provider?: string; response_chars?: number }
  | { status: "rate_limit_wait"; attempt?: number; max_attempts?: number; provider?: string; wait_seconds?: number }
  | { status: "raw_response_validation_retry"; text?: string }
  | {
      status: "relaxed_validation_recovery";
      message?: string;
      recovered?: number;
      relaxed_drop_counts?: Record<string, number>;
      retry?: boolean;
      strict_drop_counts?: Record<string, number>;
    }
  | { status: "response_received"; array_started?: boolean; response_chars?: number }
  | { status: "retry_response_received"; response_chars?: number }
  | { status: "retrying"; attempt?: number; error?: string }
  | {
      status: "segments_repaired";
      duplicates?: number;
      kept?: number;
      repaired?: number;
      segments_seen?: number;
      unrecoverable?: number;
    }
  | { status: "single_moment_top_up"; added?: number; kept?: number }
  | {
      status: "token_usage";
      elapsed?: number;
      input_tokens?: number;
      model?: string;
      model_display?: string;
      model_path?: string;
      output_tokens?: number;
      total_tokens?: number;
    }
  | { status: "transcript_fallback_used"; clips?: number; message?: string; model_key?: string; reason?: string }
  | { status: "truncated_response_recovered"; kept_clips?: number; message?: string }
  | { status: "validation_retry_recovered"; recovered?: number }
  | {
      status: "validation_retrying";
      candidates_returned?: number;
      drop_counts?: Record<string, number>;
      message?: string;
    }
  | {
      status: "validation_summary";
      candidates_returned?: number;
      drop_counts?: Record<string, number>;
      dropped_total?: number;
      kept?: number;
    }
  | { status: "waiting_for_local_tokenizer"; elapsed_seconds?: number; load_stage?: string; message?: string };

/** A status line of download_local_model.py, as printed. */
export type LocalModelDownloadStatus =
  | { status: "complete" | "found"; path?: string; size_mb?: number }
  | { status: "deleted"; freed_mb?: number; key?: string }
  | {
      status: "downloading";
      downloaded_mb?: number;
      filename?: string;
      model?: string;
      progress?: number;
      repo?: string;
      speed_mbps?: number;
      total_mb?: number | null;
    }
  | { status: "error"; code?: string; message?: string; module?: string }
  | { status: "not_found" }
  | { status: "partial"; expected_mb?: number; path?: string; problem?: string; size_mb?: number };

/** A status line of model_manager.py, as printed. */
export type SpeechModelDownloadStatus =
  | { status: "checking" | "not_found" }
  | { status: "complete" | "found"; path?: string }
  | { status: "downloading"; downloaded_mb?: number; progress?: number; speed_mbps?: number; total_mb?: number }
  | { status: "error"; category?: string; message?: string; module?: string }
  | { status: "retrying"; attempt?: number; category?: string; max_attempts?: number; message?: string }
  | { status: "size"; total_mb?: number };

/** A status line of render_clips.py, as printed. */
export type ClipRenderStatus =
  | {
      status: "clip_done" | "clip_error";
      clip_number?: number;
      duration?: number;
      error?: string | null;
      error_code?: string | null;
      filename?: string;
      path?: string | null;
      progress?: number;
      segment_count?: number;
      size_mb?: number;
      success?: boolean;
      thumbnail?: string | null;
      title?: string;
      total?: number;
    }
  | { status: "complete"; clips?: unknown[]; failed?: number; successful?: number; total_clips?: number }
  | { status: "error"; error_code?: string; exception_type?: string; message?: string }
  | { status: "legacy_caption_style_mapped"; from?: string; to?: string }
  | {
      status: "render_config";
      caption_style?: string;
      multi_person_mode?: string;
      reframe_mode?: string;
      skip_captions?: boolean;
      vertical?: boolean;
    }
  | { status: "rendering_clip"; clip_number?: number; progress?: number; title?: string; total?: number }
  | { status: "starting"; total_clips?: number };

/** A status line of edit_and_render.py, as printed. */
export type FullEditRenderStatus =
  | { status: "complete"; output?: string; size_mb?: number }
  | { status: "error"; message?: string }
  | { status: "generating"; segment_count?: number }
  | { status: "rendering"; message?: string; progress?: number }
  | { status: "rendering_start"; expected_duration?: number; expected_frames?: number };

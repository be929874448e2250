/*
 * Builds the table that ties command names to the functions doing the work, for projects, recovery
 * folders and per-clip edits. A command's arguments arrive as a record whose json_fields pairs
 * JSON keys with members; the handler unpacks that record and forwards to the projects or model
 * function. The handlers capture nothing, so what lasts between calls lives behind the functions
 * they call. Commands that write into a session folder on behalf of the editor pass through noted,
 * which records the change before the write begins. Opening, saving and closing go through the
 * _in_turn functions instead and are not wrapped in it.
 */
#include "projects/commands.h"

#include "core/path_rules.h"
#include "model/edit_data.h"
#include "model/last_render.h"
#include "projects/file_copy.h"
#include "projects/markers.h"
#include "projects/open_project_note.h"
#include "projects/project_commands.h"
#include "projects/project_state.h"
#include "projects/recents.h"
#include "projects/recovery.h"
#include "projects/roots.h"
#include "projects/source_video.h"
#include "projects/sweep.h"

namespace projects {
namespace {

using core::AbsolutePath;
using core::async_command;
using core::NoArgs;
using core::PathArgs;
using core::sync_command;
using model::field;
using model::JsonValue;

// The saved project file (or session folder) a project command works on.
struct ProjectPathArgs {
  // Depending on the command this is a project file or a session folder; the type checks neither,
  // so the function called has to tell them apart.
  AbsolutePath path;

  static constexpr std::string_view kRecordName = "ProjectPathArgs";
  static constexpr auto json_fields() { return std::tuple{field("path", &ProjectPathArgs::path)}; }
};

// An absolute path is not enough for a deletion: discard_session_folder refuses whatever is not a
// direct child folder of the recovery root. With its default options it tries up to 6 times with a
// 150 ms pause between tries, so a busy folder can cost 5 pauses, 750 ms, which is why the command
// runs asynchronously. Success may also mean that the folder was only marked for a later deletion.
struct FolderArgs {
  AbsolutePath folder;

  static constexpr std::string_view kRecordName = "FolderArgs";
  static constexpr auto json_fields() { return std::tuple{field("folder", &FolderArgs::folder)}; }
};

struct CacheFolderArgs {
  AbsolutePath cache_folder;

  static constexpr std::string_view kRecordName = "CacheFolderArgs";
  // Key and member are paired by hand: renaming the member changes nothing for callers, while
  // changing the string changes the JSON they have to send.
  static constexpr auto json_fields() { return std::tuple{field("cacheFolder", &CacheFolderArgs::cache_folder)}; }
};

// copy_file_checked reads the stop count when its body starts and compares it between chunks and
// before the rename. If it read 4 and a stop makes it 5, the copy ends and the destination stays
// as it was; a copy whose body starts after that reads 5 and runs on.
struct CopyFileArgs {
  // A plain string, unlike the destination: it goes to copy_file_checked as given, and opening it
  // there decides whether it names a regular file.
  std::string from;
  AbsolutePath to;

  static constexpr std::string_view kRecordName = "CopyFileArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("from", &CopyFileArgs::from), field("to", &CopyFileArgs::to)};
  }
};

// Both members have the same type and are passed on by position as text, so swapping them would
// still compile and would exchange source and destination.
struct SaveAsArgs {
  AbsolutePath current_folder;
  AbsolutePath target_path;

  static constexpr std::string_view kRecordName = "SaveAsArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("currentFolder", &SaveAsArgs::current_folder),
                      field("targetPath", &SaveAsArgs::target_path)};
  }
};

struct CloseArgs {
  AbsolutePath path;
  // Starts false, so a record in which this was never set does not ask for the project to be
  // discarded.
  bool discard_if_untitled = false;

  static constexpr std::string_view kRecordName = "CloseArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("path", &CloseArgs::path), field("discardIfUntitled", &CloseArgs::discard_if_untitled)};
  }
};

struct SourceVideoArgs {
  AbsolutePath cache_folder;
  // Kept as a plain string and forwarded unchanged; only the session folder has to be an
  // AbsolutePath.
  std::string path;

  static constexpr std::string_view kRecordName = "SourceVideoArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("cacheFolder", &SourceVideoArgs::cache_folder), field("path", &SourceVideoArgs::path)};
  }
};

// The clip an edit-data command reads, and what the write commands write there.
struct ClipArgs {
  AbsolutePath cache_folder;
  // Passed on without a range check here. Clips count from 1, so the initial 0 names no clip.
  std::uint32_t clip_index = 0;

  static constexpr std::string_view kRecordName = "ClipArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("cacheFolder", &ClipArgs::cache_folder), field("clipIndex", &ClipArgs::clip_index)};
  }
};

// The arguments of a per-clip edit's write: the clip, and its edit under `kKey`; `kName` names the record in type
// errors.
template <class Edit, const std::string_view& kName, const std::string_view& kKey>
struct ClipEditArgs {
  AbsolutePath cache_folder;
  std::uint32_t clip_index = 0;
  // The only member whose type varies between the instantiations; the write commands hand it whole
  // to the model function for that kind of edit.
  Edit edit;

  // Both texts are template parameters by reference, because std::string_view cannot portably be a
  // template parameter by value. Each reference must therefore name an object with static storage,
  // not a literal.
  static constexpr std::string_view kRecordName = kName;
  static constexpr auto json_fields() {
    // With kKey bound to kTrimKey the record has the keys cacheFolder, clipIndex and trim; the
    // other instantiations differ in the third key alone.
    return std::tuple{field("cacheFolder", &ClipEditArgs::cache_folder), field("clipIndex", &ClipEditArgs::clip_index),
                      field(kKey, &ClipEditArgs::edit)};
  }
};

// These have to stay at namespace scope: the aliases below bind template references to them, which
// a local variable could not serve. A new kind of edit needs its own pair of name and key, then an
// alias.
constexpr std::string_view kClipTrimArgs = "ClipTrimArgs", kTrimKey = "trim";
constexpr std::string_view kClipCaptionsArgs = "ClipCaptionsArgs", kCaptionsKey = "captions";
constexpr std::string_view kClipHeadlineArgs = "ClipHeadlineArgs", kHeadlineKey = "headline";
constexpr std::string_view kClipCopyArgs = "ClipCopyArgs", kCopyKey = "copy";
using ClipTrimArgs = ClipEditArgs<model::ClipTrim, kClipTrimArgs, kTrimKey>;
using ClipCaptionsArgs = ClipEditArgs<model::ClipCaptions, kClipCaptionsArgs, kCaptionsKey>;
using ClipHeadlineArgs = ClipEditArgs<model::ClipHeadline, kClipHeadlineArgs, kHeadlineKey>;
using ClipCopyArgs = ClipEditArgs<model::ClipCopy, kClipCopyArgs, kCopyKey>;
constexpr std::string_view kClipSettingsArgs = "ClipSettingsArgs", kSettingsKey = "settings";
using ClipSettingsArgs = ClipEditArgs<model::ClipSettings, kClipSettingsArgs, kSettingsKey>;

// The clips whose settings the editor reads: 1..clip_count.
struct ClipCountArgs {
  AbsolutePath cache_folder;
  // A count, not an index: 3 asks for clips 1, 2 and 3, and 0 asks for none.
  std::uint32_t clip_count = 0;

  static constexpr std::string_view kRecordName = "ClipCountArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("cacheFolder", &ClipCountArgs::cache_folder),
                      field("clipCount", &ClipCountArgs::clip_count)};
  }
};

// A write into the session `cache_folder`: the open project is changed from the moment it is sent
// (open_project_note.h).
template <class Write>
auto noted(const AbsolutePath& cache_folder, Write write) {
  // Comes before the write so that the project already counts as changed while the write runs. The
  // note is not taken back here if the write then fails.
  note_session_write(cache_folder.text);
  // Runs the callable once, before returning, so the callers' lambdas may capture their arguments
  // by reference. Its result goes back unchanged, errors included.
  return write();
}

struct HeadlineStyleArgs {
  AbsolutePath cache_folder;
  // Same type as clip_count and passed on by position, so keep the order of source clip first,
  // count second; the compiler would not notice a swap.
  std::uint32_t source_clip_index = 0;
  std::uint32_t clip_count = 0;

  static constexpr std::string_view kRecordName = "HeadlineStyleArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("cacheFolder", &HeadlineStyleArgs::cache_folder),
                      field("sourceClipIndex", &HeadlineStyleArgs::source_clip_index),
                      field("clipCount", &HeadlineStyleArgs::clip_count)};
  }
};

}  // namespace

// Makes a new list on each call and runs none of the handlers. The name strings are what callers
// send, so renaming one breaks them. Work that may block for long belongs in async_command, which
// keeps the command thread free for calls such as a cancel.
core::CommandList commands() {
  return {
      // project cache and recovery folders
      sync_command("get_temp_dir", [](const NoArgs&) { return project_cache_root_text(); }),
      sync_command<CacheFolderArgs>(
          "set_active_project_cache",
          [](const CacheFolderArgs& args) { return apply_active_project_cache(args.cache_folder.text); }),
      sync_command("purge_all_recovery_sessions", [](const NoArgs&) { return purge_recovery_root(); }),
      // On the pool: a cancel_export (on the command thread) stops it while it runs.
      async_command<CopyFileArgs>("copy_file",
                                  [](const CopyFileArgs& args) { return copy_file_checked(args.from, args.to.text); }),
      sync_command("load_last_render", [](const NoArgs&) { return model::load_last_render(project_cache_root()); }),
      async_command<FolderArgs>("discard_recovery_session",
                                [](const FolderArgs& args) { return discard_session_folder(args.folder.text); }),
      async_command("check_crash_recovery",
                    [](const NoArgs&) -> base::Result<JsonValue> {
                      // The lambda spells out its return type because its two returns, an error
                      // and a JSON value, have different types that could not be deduced together.
                      auto sessions = list_recoverable_sessions();
                      // Moves the error out of the result, which is not used again on this path;
                      // the dereference below is reached only on success.
                      if (!sessions) return std::move(sessions).take_error();
                      return recovery_check_json(*sessions);
                    })
          .replying("RecoveryCheck"),
      async_command("cleanup_orphan_caches", [](const NoArgs&) { return to_json(sweep_orphan_caches()); })
          .replying("CacheCleanupReport"),
      // projects
      async_command("create_untitled_project", [](const NoArgs&) { return create_untitled_project_in_turn(); })
          .replying("ProjectInfo"),
      async_command<ProjectPathArgs>("open_project",
                                     [](const ProjectPathArgs& args) { return open_project_in_turn(args.path.text); })
          .replying("ProjectInfo"),
      async_command<ProjectPathArgs>("save_project",
                                     [](const ProjectPathArgs& args) { return save_project_in_turn(args.path.text); }),
      async_command<SaveAsArgs>("save_project_as",
                                [](const SaveAsArgs& args) {
                                  return save_project_as_in_turn(args.current_folder.text, args.target_path.text);
                                })
          .replying("ProjectInfo"),
      async_command<CloseArgs>(
          "close_project",
          [](const CloseArgs& args) { return close_project_in_turn(args.path.text, args.discard_if_untitled); }),
      sync_command("get_open_project", [](const NoArgs&) { return open_project_json(); })
          .replying("OpenProject | null"),
      async_command<ProjectPathArgs>("consolidate_project",
                                     [](const ProjectPathArgs& args) {
                                       // The same path serves as the session to note and as the
                                       // folder to consolidate, so this command needs the session
                                       // folder.
                                       return noted(args.path, [&] { return consolidate_project(args.path.text); });
                                     }),
      async_command<SourceVideoArgs>("set_source_video_path",
                                     [](const SourceVideoArgs& args) {
                                       // The note takes the session folder, not the video's path,
                                       // since the session is what changes.
                                       return noted(args.cache_folder, [&] {
                                         return set_source_video_path(args.cache_folder.text, args.path);
                                       });
                                     }),
      async_command<CacheFolderArgs>("inspect_project_state",
                                     [](const CacheFolderArgs& args) -> base::Result<JsonValue> {
                                       auto state = inspect_project_state(args.cache_folder.text);
                                       // A failed inspection leaves as an error rather than as a
                                       // state, so the caller can tell the two apart.
                                       if (!state) return std::move(state).take_error();
                                       return to_json(*state);
                                     })
          .replying("ProjectState"),
      async_command("list_recent_projects", [](const NoArgs&) { return recent_projects_json(load_recent_projects()); })
          .replying("RecentProject[]"),
      async_command<PathArgs>("remove_recent_project",
                              [](const PathArgs& args) { return remove_recent_entry(args.path); }),
      async_command("dev_find_rendered_project",
                    [](const NoArgs&) -> base::Result<std::string> {
                      auto folder = dev_find_rendered_project();
                      if (!folder) return std::move(folder).take_error();
                      // Turns the folder found into text, as the reply is a string rather than a
                      // filesystem path.
                      return path_text(*folder);
                    }),
      // per-clip edit data: every write marks the open project changed first
      async_command<ClipArgs>(
          "read_clip_trim",
          [](const ClipArgs& args) { return model::read_clip_trim(args.cache_folder.text, args.clip_index); }),
      async_command<ClipTrimArgs>("update_clip_trim",
                                  [](const ClipTrimArgs& args) {
                                    // Reads skip this wrapper: looking at a clip must not mark the
                                    // project as changed.
                                    return noted(args.cache_folder, [&] {
                                      return model::update_clip_trim(args.cache_folder.text, args.clip_index,
                                                                     args.edit);
                                    });
                                  }),
      async_command<ClipArgs>(
          "read_clip_captions",
          [](const ClipArgs& args) { return model::read_clip_captions(args.cache_folder.text, args.clip_index); }),
      async_command<ClipCaptionsArgs>("write_clip_captions",
                                      [](const ClipCaptionsArgs& args) {
                                        return noted(args.cache_folder, [&] {
                                          return model::write_clip_captions(args.cache_folder.text, args.clip_index,
                                                                            args.edit);
                                        });
                                      }),
      async_command<ClipArgs>(
          "read_clip_headline",
          [](const ClipArgs& args) { return model::read_clip_headline(args.cache_folder.text, args.clip_index); }),
      async_command<ClipHeadlineArgs>("write_clip_headline",
                                      [](const ClipHeadlineArgs& args) {
                                        return noted(args.cache_folder, [&] {
                                          return model::write_clip_headline(args.cache_folder.text, args.clip_index,
                                                                            args.edit);
                                        });
                                      }),
      async_command<HeadlineStyleArgs>("apply_headline_style_to_all",
                                       [](const HeadlineStyleArgs& args) {
                                         // One note covers the whole run over the clips, as it
                                         // concerns the session and not a single clip.
                                         return noted(args.cache_folder, [&] {
                                           return model::apply_headline_style_to_all(
                                               args.cache_folder.text, args.source_clip_index, args.clip_count);
                                         });
                                       }),
      async_command<ClipArgs>(
          "read_clip_copy",
          [](const ClipArgs& args) { return model::read_clip_copy(args.cache_folder.text, args.clip_index); }),
      async_command<ClipCopyArgs>("write_clip_copy",
                                  [](const ClipCopyArgs& args) {
                                    return noted(args.cache_folder, [&] {
                                      return model::write_clip_copy(args.cache_folder.text, args.clip_index, args.edit);
                                    });
                                  }),
      async_command<ClipCountArgs>(
          "read_clip_settings",
          [](const ClipCountArgs& args) { return model::read_clip_settings(args.cache_folder.text, args.clip_count); }),
      async_command<ClipSettingsArgs>("write_clip_settings",
                                      [](const ClipSettingsArgs& args) {
                                        // Writing takes one clip's settings by index, while the
                                        // read above takes a count and covers the clips together.
                                        return noted(args.cache_folder, [&] {
                                          return model::write_clip_settings(args.cache_folder.text, args.clip_index,
                                                                            args.edit);
                                        });
                                      }),
  };
}

}  // namespace projects

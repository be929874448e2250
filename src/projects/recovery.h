// Recovery sessions: untitled projects are born as session folders under the recovery root; a folder whose
// `.running` marker outlived the run that set it is offered back to the user by the next start's recovery
// check. Also ProjectInfo, the reply that tells the interface where an opened or created project lives.
// Blocking file-system work; call from a command or pool thread, never the GTK thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/json.h"
#include "projects/ages.h"
#include "projects/record_io.h"

namespace projects {

inline constexpr std::string_view kUntitledName = "Untitled";

// Where a project lives, as the interface receives it.
struct ProjectInfo {
  std::filesystem::path path;          // session folder (untitled), saved file, or the folder opened
  std::filesystem::path cache_folder;  // the folder its working files live in
  std::string project_id;
  bool untitled = true;
  std::string name;
  DateTime modified_at;
  // Opened from a session that an earlier run's end kept with changes its saved file has not got: the project is
  // changed from the moment it opens. Not part of the reply.
  bool holds_unsaved_work = false;
  // Where the session's record was set aside because it could not be read (open_project): the person is told.
  // Not part of the reply.
  std::optional<std::filesystem::path> set_aside_record = std::nullopt;
};
ProjectInfo project_info(const Project& record, const std::filesystem::path& path,
                         const std::filesystem::path& cache_folder, std::string name);
// Keys path, cache_folder, project_id, untitled, name, modified_at (offset form). Error: "path contains invalid
// UTF-8 characters" for a path that is not UTF-8.
base::Result<model::JsonValue> to_json(const ProjectInfo& info);

// A left-open session that may be offered back.
struct RecoverySession {
  std::filesystem::path folder;
  DateTime modified_at;  // of the folder's project.json
};
// {"untitled_recoveries": [{"folder", "modified_at" (file form)}...]}.
base::Result<model::JsonValue> recovery_check_json(const std::vector<RecoverySession>& sessions);

// Creates <recovery root>/<new project id> with project.json and `.running`. Returns the folder.
base::Result<std::filesystem::path> create_untitled_session();
// The `create_untitled_project` command's body: create_untitled_session, then the record read back.
base::Result<ProjectInfo> create_untitled_project();

// The recovery check, in listing order of the recovery root: deletes folders marked `.discard` and folders set
// aside by a discard that did not finish (whatever markers they hold); passes over the sessions that a run still
// going has open (this one or another instance, markers.h) and those whose `.running` cannot show that the run
// that wrote it is over; lists the other folders with `.running` whose record is younger than the recovery limit;
// for older ones deletes an untitled session, and of a saved project's session only removes the stale `.running`
// (its files stay).
// A missing root gives an empty list; an unreadable listing fails with the system's text.
base::Result<std::vector<RecoverySession>> list_recoverable_sessions(const AgePolicy& policy = {});

}  // namespace projects

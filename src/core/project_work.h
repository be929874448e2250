// Work that the application does for one open project in the background (the trim bar's frame strip, the
// editor's re-render of one clip): it ends when the person leaves that project, so a closed project never keeps
// a child process running for it while another project is open.
//
// A job names its project by the project's cache folder (the folder it works in) and holds a ProjectJob while it
// runs; each child it starts is attached to the job. end_project_work(folder) ends the trees of the attached
// children of every job of that folder and marks those jobs ended, so they start nothing more. The project layer
// calls it when the active project cache changes (another project opened, or the project closed), and the
// application's end calls end_all_project_work, so no project's work runs on while the process ends.
//
// Any thread may call any function. No lock is held while a process is being ended. Ending goes through
// kill_process_tree: only children that this process started and still holds are signalled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace core {

class ProjectJob {
 public:
  // Registers a job of the project whose cache folder is `project`; the destructor unregisters it.
  explicit ProjectJob(const std::filesystem::path& project);
  ~ProjectJob();
  ProjectJob(const ProjectJob&) = delete;
  ProjectJob& operator=(const ProjectJob&) = delete;

  // Ends with the project from now on: `pid` is a child this job started. A child attached after the project
  // was left is ended at once. Detach it once it has ended (before its handle is released).
  void attach(std::uint32_t pid);
  void detach(std::uint32_t pid);
  // The project was left: the job starts no further child and ends as soon as it can.
  bool ended() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Ends every job of the project whose cache folder is `project` (compared as written, "." and ".." and trailing
// separators aside). Returns the number of children it ended. An empty path ends nothing.
std::size_t end_project_work(const std::filesystem::path& project);

// Ends every job of every project, and every job made from now on as it is made: the application ends. Returns the
// number of children it ended.
std::size_t end_all_project_work();

}  // namespace core

/*
 * Keeps a process-wide list of running jobs and ends the child processes of those that belong to a
 * given folder, or of all. Each ProjectJob shares its State with that list, so an ending call can
 * go on using a State after its ProjectJob is destroyed. Ending works in two steps: matching
 * states are copied under the list's mutex, then end_jobs marks each one under its own mutex and
 * kills the collected ids after the locks are released.
 */
#include "core/project_work.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "core/jobs.h"

namespace core {

namespace fs = std::filesystem;

struct ProjectJob::State {
  explicit State(fs::path folder) : project(std::move(folder)) {}
  const fs::path project;
  // Goes from false to true and never back. It is atomic so that ended() can read it without the
  // mutex.
  std::atomic<bool> ended{false};
  std::mutex mutex;
  std::vector<std::uint32_t> children;  // guarded by mutex
};

namespace {

struct Jobs {
  std::mutex mutex;
  std::vector<std::shared_ptr<ProjectJob::State>> running;  // guarded by mutex
  bool all_ended = false;                                   // the application ends; guarded by mutex
};

Jobs& jobs() {
  // Never destroyed: a job still running while the process ends registers and unregisters here.
  static auto* instance = new Jobs();
  return *instance;
}

// Works on the text alone, without touching the disk, so symbolic links are not resolved.
// "/a/b/../c/" becomes "/a/c/" and then "/a/c"; the root "/" stays as it is.
fs::path comparable(const fs::path& folder) {
  fs::path own = folder.lexically_normal();
  if (!own.has_filename() && own.has_parent_path() && own != own.root_path()) own = own.parent_path();
  return own;
}

// Marks `ended` ended and ends the trees of their children; returns how many children it ended.
std::size_t end_jobs(const std::vector<std::shared_ptr<ProjectJob::State>>& ended) {
  std::vector<std::uint32_t> children;
  for (const auto& job : ended) {
    std::lock_guard lock(job->mutex);
    // The flag and the list change under the lock that attach takes, so a child attached at the
    // same moment is either collected here or killed by attach itself.
    job->ended.store(true);
    children.insert(children.end(), job->children.begin(), job->children.end());
    job->children.clear();
  }
  for (const auto pid : children) kill_process_tree(pid);
  return children.size();
}

}  // namespace

ProjectJob::ProjectJob(const fs::path& project) : state_(std::make_shared<State>(comparable(project))) {
  Jobs& all = jobs();
  std::lock_guard lock(all.mutex);
  // Read under the mutex that end_all_project_work holds while it sets the flag and copies the
  // list: a new job is either in that copy or starts out ended.
  if (all.all_ended) state_->ended.store(true);
  all.running.push_back(state_);
}

ProjectJob::~ProjectJob() {
  Jobs& all = jobs();
  std::lock_guard lock(all.mutex);
  std::erase(all.running, state_);
}

void ProjectJob::attach(std::uint32_t pid) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->ended.load()) {
      state_->children.push_back(pid);
      return;
    }
  }
  kill_process_tree(pid);  // started as its project was left
}

void ProjectJob::detach(std::uint32_t pid) {
  std::lock_guard lock(state_->mutex);
  // Finds nothing when end_jobs has already cleared the list, which is harmless.
  std::erase(state_->children, pid);
}

bool ProjectJob::ended() const { return state_->ended.load(); }

std::size_t end_project_work(const fs::path& project) {
  if (project.empty()) return 0;
  const fs::path folder = comparable(project);
  std::vector<std::shared_ptr<ProjectJob::State>> ended;
  {
    Jobs& all = jobs();
    std::lock_guard lock(all.mutex);
    for (const auto& job : all.running) {
      if (job->project == folder) ended.push_back(job);
    }
  }
  const std::size_t count = end_jobs(ended);
  if (count > 0) {
    base::append_log(base::kLogInfo,
                     fmt::format("Stopped {} background process(es) of the project that was left", count));
  }
  return count;
}

std::size_t end_all_project_work() {
  std::vector<std::shared_ptr<ProjectJob::State>> ended;
  {
    Jobs& all = jobs();
    std::lock_guard lock(all.mutex);
    all.all_ended = true;
    ended = all.running;
  }
  const std::size_t count = end_jobs(ended);
  if (count > 0) {
    base::append_log(base::kLogInfo, fmt::format("Stopped {} background process(es) of projects at the end", count));
  }
  return count;
}

}  // namespace core

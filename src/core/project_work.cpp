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
  std::atomic<bool> ended{false};
  std::mutex mutex;
  std::vector<std::uint32_t> children;  // guarded by mutex
};

namespace {

std::mutex g_jobs_mutex;
std::vector<std::shared_ptr<ProjectJob::State>> g_jobs;  // guarded by g_jobs_mutex

fs::path comparable(const fs::path& folder) {
  fs::path own = folder.lexically_normal();
  if (!own.has_filename() && own.has_parent_path() && own != own.root_path()) own = own.parent_path();
  return own;
}

}  // namespace

ProjectJob::ProjectJob(const fs::path& project) : state_(std::make_shared<State>(comparable(project))) {
  std::lock_guard lock(g_jobs_mutex);
  g_jobs.push_back(state_);
}

ProjectJob::~ProjectJob() {
  std::lock_guard lock(g_jobs_mutex);
  std::erase(g_jobs, state_);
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
  std::erase(state_->children, pid);
}

bool ProjectJob::ended() const { return state_->ended.load(); }

std::size_t end_project_work(const fs::path& project) {
  if (project.empty()) return 0;
  const fs::path folder = comparable(project);
  std::vector<std::shared_ptr<ProjectJob::State>> jobs;
  {
    std::lock_guard lock(g_jobs_mutex);
    for (const auto& job : g_jobs) {
      if (job->project == folder) jobs.push_back(job);
    }
  }
  std::vector<std::uint32_t> children;
  for (const auto& job : jobs) {
    std::lock_guard lock(job->mutex);
    job->ended.store(true);
    children.insert(children.end(), job->children.begin(), job->children.end());
    job->children.clear();
  }
  for (const auto pid : children) kill_process_tree(pid);
  if (!children.empty()) {
    base::append_log(base::kLogInfo,
                     fmt::format("Stopped {} background process(es) of the project that was left", children.size()));
  }
  return children.size();
}

}  // namespace core

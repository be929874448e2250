#include "core/project_work.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>

#include "core/process.h"
#include "support/eventually.h"

namespace core {
namespace {

using testing_support::scaled;

// A child that runs until it is ended.
ChildHandle long_child() {
  auto started = hidden_command("sleep").arg("600").stdout_to(ChildStdio::Null).spawn();
  EXPECT_TRUE(started) << started.error();
  return *started;
}

TEST(ProjectWork, LeavingAProjectEndsTheChildrenOfItsJobsOnly) {
  ProjectJob left("/tmp/rv-work/left/");
  ProjectJob other("/tmp/rv-work/other");
  auto left_child = long_child();
  auto other_child = long_child();
  left.attach(left_child->pid());
  other.attach(other_child->pid());

  EXPECT_EQ(end_project_work("/tmp/rv-work/./left"), 1u) << "the same folder, written another way";
  EXPECT_TRUE(left.ended());
  EXPECT_FALSE(other.ended());
  auto ended = std::async(std::launch::async, [&] { return left_child->wait(); });
  ASSERT_EQ(ended.wait_for(scaled(std::chrono::seconds(60))), std::future_status::ready);
  EXPECT_EQ(ended.get().signal, SIGKILL);
  EXPECT_FALSE(other_child->try_wait()) << "another project's work runs on";

  // A child that a job starts after its project was left is ended at once.
  auto late = long_child();
  left.attach(late->pid());
  auto late_end = std::async(std::launch::async, [&] { return late->wait(); });
  ASSERT_EQ(late_end.wait_for(scaled(std::chrono::seconds(60))), std::future_status::ready);

  // A detached child is no longer the job's; an empty folder ends nothing.
  other.detach(other_child->pid());
  EXPECT_EQ(end_project_work("/tmp/rv-work/other"), 0u);
  EXPECT_EQ(end_project_work(""), 0u);
  EXPECT_FALSE(other_child->try_wait());
  other_child->kill_tree();
  other_child->wait();
}

TEST(ProjectWork, ACapturedRunOfAJobEndsWhenItsProjectIsLeft) {
  ProjectJob job("/tmp/rv-work/captured");
  auto run = std::async(std::launch::async, [&] { return run_captured(hidden_command("sleep").arg("600"), job); });
  // Whether the run's child has started yet or starts right after: it ends with the project.
  end_project_work("/tmp/rv-work/captured");
  ASSERT_EQ(run.wait_for(scaled(std::chrono::seconds(60))), std::future_status::ready);
  auto done = run.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->status.signal, SIGKILL);
}

}  // namespace
}  // namespace core

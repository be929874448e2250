// The two kinds of threads that run command bodies: one serial command thread for the synchronous commands and
// an elastic pool for the asynchronous ones. Tasks must not throw (the dispatcher catches everything first).
// post() may be called from any thread and never blocks on a running task.
// Threads are detached and the objects live until the process ends, so a body that is still running at exit
// never touches a destroyed queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace core {

// Runs tasks one at a time, in the order posted, on one thread started at the first post.
class SerialThread {
 public:
  void post(std::function<void()> task);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;             // signalled on post; waits under mutex_
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool started_ = false;                     // guarded by mutex_
};

// Runs each task on an idle thread, starting a new one when none is idle (up to `max_threads`; further tasks
// wait for a free thread). A thread left idle for `idle_timeout` ends.
class ElasticPool {
 public:
  ElasticPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout);
  void post(std::function<void()> task);

 private:
  void run();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  std::mutex mutex_;
  std::condition_variable wake_;             // signalled on post; waits under mutex_
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  std::size_t threads_ = 0;                  // live threads; guarded by mutex_
  std::size_t idle_ = 0;                     // threads waiting for a task; guarded by mutex_
};

// The process-wide instances used by the dispatcher.
SerialThread& command_thread();
ElasticPool& async_pool();

}  // namespace core

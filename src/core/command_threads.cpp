#include "core/command_threads.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"

namespace core {
namespace {

constexpr std::size_t kPoolMaxThreads = 256;
constexpr std::chrono::seconds kPoolIdleTimeout{30};

}  // namespace

void SerialThread::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (!started_) {
    std::thread([this] { run(); }).detach();  // a failure to start throws to the caller; nothing is queued
    started_ = true;
  }
  queue_.push_back(std::move(task));
  lock.unlock();
  wake_.notify_one();
}

void SerialThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !queue_.empty(); });
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

ElasticPool::ElasticPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads), idle_timeout_(idle_timeout) {}

void ElasticPool::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  // Every idle thread takes one queued task; start a thread for a task that no idle one will take.
  if (queue_.size() > idle_ && threads_ < max_threads_) {
    try {
      std::thread([this] { run(); }).detach();
      ++threads_;
      return;
    } catch (const std::system_error& error) {
      if (threads_ == 0) {  // nobody would ever take the task: hand the failure to the caller
        queue_.pop_back();
        throw;
      }
      base::append_log(base::kLogWarn, fmt::format("Could not start another command thread: {}", error.what()));
    }
  }
  lock.unlock();
  wake_.notify_one();
}

void ElasticPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      const bool woken = wake_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty(); });
      --idle_;
      if (!woken) {
        --threads_;
        return;
      }
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

SerialThread& command_thread() {
  static auto* thread = new SerialThread();  // never destroyed: its detached thread outlives static destruction
  return *thread;
}

ElasticPool& async_pool() {
  static auto* pool = new ElasticPool(kPoolMaxThreads, kPoolIdleTimeout);  // never destroyed, as above
  return *pool;
}

}  // namespace core

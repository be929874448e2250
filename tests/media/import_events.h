// Records the online import's events while it lives: each as its name and payload, and as a short summary
// ("stage:downloading", "progress:45") that tests compare in order.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/events.h"
#include "core/native_events.h"
#include "media/ytdlp_output.h"
#include "support/declared_events.h"

namespace media_testing {

class ImportEventLog {
 public:
  ImportEventLog() {
    for (auto name : {core::kOnlineImportStageEvent, core::kOnlineDownloadProgressEvent}) {
      ids_.push_back(core::listen_event(std::string(name), [this, name](const model::JsonValue& payload) {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(name), payload);
        changed_.notify_all();
      }));
    }
  }
  ~ImportEventLog() {
    for (auto id : ids_) core::unlisten_event(id);
  }
  ImportEventLog(const ImportEventLog&) = delete;
  ImportEventLog& operator=(const ImportEventLog&) = delete;

  std::vector<std::pair<std::string, model::JsonValue>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> summary() const {
    std::lock_guard lock(mutex_);
    return summary_locked();
  }
  // Waits until `entry` is among the summaries.
  bool wait_for(const std::string& entry, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      const auto entries = summary_locked();
      return std::find(entries.begin(), entries.end(), entry) != entries.end();
    });
  }

 private:
  std::vector<std::string> summary_locked() const {
    std::vector<std::string> entries;
    for (const auto& [name, payload] : events_) {
      if (name == core::kOnlineImportStageEvent) {
        entries.push_back("stage:" + payload.find("stage")->as_string());
      } else {
        const auto* percent = payload.find("percent");
        entries.push_back("progress:" + (percent->is_null() ? std::string("null")
                                                            : std::to_string(static_cast<int>(percent->as_double()))));
      }
    }
    return entries;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, model::JsonValue>> events_;  // guarded by mutex_
  std::vector<std::uint64_t> ids_;
  testing_support::DeclaredEventCheck declared_;  // every event of the import holds to its declaration
};

}  // namespace media_testing

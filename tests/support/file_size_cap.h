// Caps the size of any file this process writes while it lives, so that a write fails part-way with "File too
// large (os error 27)" the way a full disk makes it fail; this holds for root too, whom permission bits never stop.
// The cap is the whole process's: hold it only while nothing else writes.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace testing_support {

class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    previous_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit capped = previous_;
    capped.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_signal_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previous_signal_ = SIG_DFL;
};

}  // namespace testing_support

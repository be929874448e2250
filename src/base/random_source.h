// The system's random source: the one place that reads it, for names no other writer may take, tokens and
// identifiers.
//
// The kernel's getrandom is asked first (again while a signal interrupts it); a kernel without it, or a process
// that is refused it, reads the same source through /dev/urandom. Neither blocks on a running system.
//
// Any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <system_error>

#include "base/result.h"

namespace base {

// Fills all of `bytes` with fresh random bytes. Error: the system's error of the device read when getrandom
// gave nothing; `bytes` is then not to be used.
std::error_code fill_random(std::span<std::byte> bytes);

// `byte_count` fresh random bytes as twice as many lower-case hex digits. Error: the system's text ("Permission
// denied (os error 13)").
Result<std::string> random_hex(std::size_t byte_count);

}  // namespace base

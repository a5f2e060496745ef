#pragma once
// Descriptors and the rule they keep: nothing the program opens passes into another process.
// WebKit starts its web and network processes with every descriptor that lacks close-on-exec, and
// an installed update execs the new image in this process, so a socket, pipe or file left
// inheritable would live on there (a connection to the service that never closes, the log file
// open twice). The program opens its own descriptors close-on-exec from the start; the few that a
// library opens without the flag are marked here, and everything is marked before an exec.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace veyrola::descriptors {

// The open descriptors above standard error that lack close-on-exec, lowest first.
std::vector<int> inheritable();

// Runs `open` and marks close-on-exec every descriptor that it left inheritable: for a library
// call that opens descriptors of its own without the flag and does not hand them out (the HTTP
// library's wake-up socket pair). Another thread's inheritable descriptor that appears meanwhile
// is marked too, which is what it should have been anyway.
template <class F>
decltype(auto) sealing(F&& open);
void seal_new(const std::vector<int>& before);

// Every descriptor above standard error becomes close-on-exec: the last step before an exec.
void seal_all();

// Reads a whole regular file through a close-on-exec descriptor. Refuses what is not a regular
// file (a directory, a FIFO that would block) and a file of more than `max_bytes`, without
// reading it. The error names the cause.
struct ReadError {
  std::string text;
  int error = 0;  // the system's error number, when the cause was one
  // Nothing is there (or a folder on the way is a file).
  bool missing() const;
};
std::expected<std::string, ReadError> read_file(const std::filesystem::path& path, std::size_t max_bytes);

template <class F>
decltype(auto) sealing(F&& open) {
  const auto before = inheritable();
  struct Seal {
    const std::vector<int>& before;
    ~Seal() { seal_new(before); }
  } seal{before};
  return open();
}

}  // namespace veyrola::descriptors

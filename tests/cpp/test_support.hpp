// What tests that check their results with an outside program share: a
// scratch directory, file writing, and running a command.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kiv::testing {

// A fresh directory, removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "kiv_test_XXXXXX").string();
    path = mkdtemp(templ.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct CommandResult {
  int status;
  std::string output;
};

// Runs a shell command and collects what it prints on standard output.
inline CommandResult run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, "cannot run " + command};
  std::string output;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  return {pclose(pipe), output};
}

// The Python that has pydicom, an independent judge of what we write; empty
// when the build found none (the caller skips).
inline std::string pydicom_python() { return KIV_PYDICOM_PYTHON; }

}  // namespace kiv::testing

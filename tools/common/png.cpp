// Pictures written as PNG.
#include "common/png.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/toolcli.h"

// Renders an SVG to a PNG by running rsvg-convert as a child process and waiting for it to end. A
// failed start, a missing program and a failed rendering each become a ToolError.
extern char** environ;

bool png_name(const std::string& path) {
  // Without this check size() - 4 would wrap around for shorter names and substr would throw.
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png";
}

void svg_to_png(const std::string& svg_path, const std::string& png_path, const std::string& name) {
  std::vector<std::string> args = {"rsvg-convert", "-f", "png", "-o", png_path, svg_path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // The pointers refer into args, which must stay unchanged until the spawn; the list has to end
  // in a null pointer.
  argv.push_back(nullptr);
  // Its standard output goes nowhere: the PNG goes to png_path.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int e = posix_spawnp(&pid, "rsvg-convert", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0)
    throw ToolError(name + ": a PNG needs rsvg-convert (Debian package librsvg2-bin), which cannot be started (" +
                    std::strerror(e) + "); write an .svg instead");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    throw ToolError(name + ": a PNG needs rsvg-convert (Debian package librsvg2-bin), which was not found; write an "
                    ".svg instead");
  // A child killed by a signal is reported as 128 plus the signal number, so signal 9 shows as
  // 137.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw ToolError(name + ": rsvg-convert failed to render the PNG (status " +
                    std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")");
}

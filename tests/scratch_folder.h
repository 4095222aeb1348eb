// A fresh temporary folder on the first file system with room for the worlds a test writes:
// /dev/shm first (memory, so 271 MB saves cost no disk wear), then $TMPDIR and /tmp; a test may
// name a variable to try before them all (to run it on another file system). Removed with
// everything in it at the end.
#pragma once
#include <ftw.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

struct ScratchFolder {
  std::string path;
  std::string skipReason;  // set when no folder with room could be made

  explicit ScratchFolder(std::uint64_t roomNeeded, const char* firstChoiceVariable = nullptr) {
    std::vector<std::string> bases;
    if (firstChoiceVariable != nullptr) {
      if (const char* dir = std::getenv(firstChoiceVariable); dir != nullptr && *dir != '\0') bases.push_back(dir);
    }
    bases.push_back("/dev/shm");
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') bases.push_back(tmp);
    bases.push_back("/tmp");
    for (const std::string& base : bases) {
      struct statvfs fs {};
      if (statvfs(base.c_str(), &fs) != 0) continue;
      if (static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < roomNeeded) continue;
      std::string pattern = base + "/isoterra-scratch-XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) continue;
      path = pattern;
      return;
    }
    skipReason = std::string("no file system among ") +
                 (firstChoiceVariable != nullptr ? "$" + std::string(firstChoiceVariable) + ", " : "") +
                 "/dev/shm, $TMPDIR and /tmp has " + std::to_string(roomNeeded >> 20) + " MiB free";
  }
  ~ScratchFolder() {
    if (path.empty()) return;
    nftw(
        path.c_str(),
        [](const char* name, const struct stat*, int type, struct FTW*) {
          if (type == FTW_DP) {
            chmod(name, 0700);
            return rmdir(name);
          }
          return unlink(name);
        },
        16, FTW_DEPTH | FTW_PHYS);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool ready() const { return !path.empty(); }
  std::string at(const std::string& name) const { return path + "/" + name; }
};

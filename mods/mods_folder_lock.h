// Who may sweep the mods folder: an install holds the folder itself shared
// (an advisory lock on its directory, dropped with the process however it
// ends) for as long as its ".staging-" folder exists, and the start-up sweep
// of leftovers runs only while it can take the folder exclusively. A second
// copy of the program started during an install therefore leaves the
// install's folders alone; a lock left by nobody is never in the way.
#pragma once
#include <filesystem>

namespace Quillon {

class ModsFolderLock {
 public:
  ModsFolderLock() = default;
  ModsFolderLock(const ModsFolderLock &) = delete;
  ModsFolderLock &operator=(const ModsFolderLock &) = delete;
  ~ModsFolderLock() { release(); }
  // Takes the folder shared, waiting for a sweep to end. False when the
  // folder cannot be opened or locked (the caller goes on without it).
  bool share(const std::filesystem::path &mods_dir);
  // Takes the folder exclusively without waiting: false while any install
  // holds it, or when it cannot be locked at all.
  bool try_exclusive(const std::filesystem::path &mods_dir);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  bool take(const std::filesystem::path &mods_dir, int how);
  int fd_ = -1;
};

}  // namespace Quillon

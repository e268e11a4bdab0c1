// The reasons a folder cannot be watched, worded for the user.
#include <cerrno>

#include "core/intake/FolderWatcher.h"
#include "core/platform/SystemErrorText.h"

namespace tavelo {

std::string watchFailureDescription(const std::error_code& failure) {
  if (failure.category() == std::generic_category() || failure.category() == std::system_category()) {
    switch (failure.value()) {
      // inotify_add_watch: the per-user number of watches is used up.
      case ENOSPC:
        return "La limite de dossiers surveillés par utilisateur est atteinte (fs.inotify.max_user_watches)";
      // inotify_init1: the per-user number of inotify queues is used up.
      case EMFILE:
        return "La limite de surveillances par utilisateur est atteinte (fs.inotify.max_user_instances)";
      default: break;
    }
  }
  return systemErrorDescription(failure);
}

}  // namespace tavelo

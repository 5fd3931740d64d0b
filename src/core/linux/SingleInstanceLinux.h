// Where the single-instance lock of a user lives on Linux: derived from the user id and
// the password database, never from the environment alone.
#pragma once

#include <sys/types.h>

#include <string>

namespace vivuve {

// The folder for the lock of user `uid`, made where needed:
//  1. `runtimeRoot`/<uid> (normally /run/user/<uid>) when it is a folder of the user's
//     that nobody else may enter;
//  2. else `home`/.local/state/vivuve (`home` from the password database), a folder of
//     mode 0700 made for it, on a path of folders that only the user (or the superuser)
//     may change.
// Empty, with `reason` set, when neither is usable. Nothing another user can create
// is ever taken.
std::string SingleInstanceLockDirectory(uid_t uid, const std::string& runtimeRoot,
                                        const std::string& home, std::string& reason);

// The lock file of guard `name` for the running user: in the folder above, with the
// user's home from the password database; or in VIVUVE_LOCK_DIR when that names a
// private folder of the user's (a separate instance asked for on purpose).
std::string SingleInstanceLockPath(const std::string& name, std::string& reason);

}  // namespace vivuve

#pragma once
// The mode a file the program writes ends up with: a new file gets what the
// user's file mode mask gives (0666 & ~umask), a file that replaces another
// keeps the old one's permission bits and, where the user may set it, its
// group. The program writes its files through temporaries (made 0600 by the
// system) that are renamed into place, so the mode is given to the
// temporary before the rename.
#include <sys/types.h>

#include <filesystem>

namespace korval::platform {

// The process's file mode mask, read without changing it (umask() can only
// be read by setting it, which races with every other thread's creations).
mode_t current_umask();
// 0666 & ~umask: the mode open() gives a new file.
mode_t new_file_mode();
// 0777 & ~umask: the mode mkdir() gives a new folder.
mode_t new_folder_mode();

// Gives the open file `fd`, which is about to take the place of `target`,
// the group and permission bits of the file at `target` (links followed),
// or the new-file mode when nothing is there. A group the user may not set
// is left as it is.
void give_mode_of_replaced(int fd, const std::filesystem::path& target);
// The same for the file at `file` (not followed if it is a link).
void give_mode_of_replaced(const std::filesystem::path& file, const std::filesystem::path& target);

}  // namespace korval::platform

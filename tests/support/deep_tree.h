#pragma once
// Folder chains deeper than any path the system accepts whole (thousands of
// levels), made and removed one level at a time through open folders, since
// neither paths nor recursive helpers reach their bottom.
#include <sys/resource.h>

#include <filesystem>
#include <string>

namespace korval::testing {

// Makes `levels` nested folders named `name` inside `top` (which must
// exist), and in the folder at each depth listed in `files_at` (1 = the
// first nested folder) an empty file `file`. Returns false on any failure.
bool make_deep_chain(const std::filesystem::path& top, const std::string& name, int levels,
                     const std::string& file, std::initializer_list<int> files_at);
// Removes such a chain below `top` (the folder `name` inside it and all below).
void remove_deep_chain(const std::filesystem::path& top, const std::string& name);

// Raises the open-file limit to its hard limit for the life of the object,
// so that a walk holding one folder open per level would not be stopped by
// the limit first.
class RaisedFileLimit {
 public:
  RaisedFileLimit();
  ~RaisedFileLimit();
  RaisedFileLimit(const RaisedFileLimit&) = delete;
  RaisedFileLimit& operator=(const RaisedFileLimit&) = delete;
  rlim_t current() const;

 private:
  rlimit saved_{};
};

// The number of descriptors this process holds open now.
int open_descriptor_count();

}  // namespace korval::testing

#pragma once
// Native file and folder dialogs behind an interface: the shell supplies
// GTK's file chooser, tests supply their own.
#include <optional>
#include <string>
#include <vector>

namespace korval::dialogs {

enum class DialogMode { Folder, SingleFile, SeveralFiles, Save };

struct DialogSpec {
  DialogMode mode = DialogMode::SingleFile;
  std::string title;
  std::string filter_name;                     // none in folder mode
  std::vector<std::string> filter_extensions;  // without dots; the first is the default extension
  std::string default_file_name;               // save mode only
};

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  // The chosen paths, empty when cancelled or when no dialog could be shown.
  virtual std::vector<std::string> show(const DialogSpec& spec) = 0;
};

// Rules of a save dialog's proposed name.
struct SaveNameRule {
  std::vector<std::string> kept_endings;  // with dot, compared without regard to case
  std::string added_ending;
  std::string empty_name;
};
std::string default_save_name(const std::string& suggested, const SaveNameRule& rule);

// A file name matches a filter when it ends in "." and one of the
// extensions, in any letter case.
bool matches_filter(const std::string& file_name, const std::vector<std::string>& extensions);
// The name a save dialog returns when the user typed no extension.
std::string with_default_extension(const std::string& path, const std::vector<std::string>& extensions);

}  // namespace korval::dialogs

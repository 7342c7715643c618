#pragma once
// Handing a MIDI file built in the page to FL Studio: the bytes are written
// to the program's MIDI folder in the temporary folder and the file is
// opened in FL Studio, or else with the user's default program (GIO).
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "commands/dispatcher.h"

namespace korval::fl_handoff {

struct FlHandoffSettings {
  // Where korval-midi is made.
  std::filesystem::path temp_dir;
  // Folders holding FL Studio installations (one sub-folder each); on this
  // system FL Studio runs under a compatibility layer.
  std::vector<std::filesystem::path> search_roots;
  std::string compat_layer = "wine";
};

// The program's own settings: $TMPDIR, the Image-Line folders of the
// compatibility layer's prefix ($WINEPREFIX, else ~/.wine).
FlHandoffSettings default_fl_handoff_settings();

// The file name the page asked for, made safe and given the .mid extension.
std::string midi_handoff_file_name(const std::string& requested);

// FL64.exe (else FL.exe) in the newest installation under the roots.
std::filesystem::path find_fl_studio(const std::vector<std::filesystem::path>& roots);

// The program it was handed to reads the file in its own time. The latest
// eight hand-offs are held (a lock on an open descriptor): each stays while
// this run lives and goes with the run's end. An older one is let go: it
// stays until this run ends or the next start, unless another running
// instance's clean-up, which removes every file no run holds, takes it first.
CommandResult send_midi_to_fl(const Bytes& data, const std::string& file_name,
                              const FlHandoffSettings& settings);

// Removes the hand-off files of runs that ended without removing them, and
// the folder once it is empty.
void remove_handoff_leftovers(const std::filesystem::path& temp_dir);

void bind_fl_handoff_commands(CommandBindings& b, FlHandoffSettings settings = default_fl_handoff_settings());

}  // namespace korval::fl_handoff

#pragma once
// When the X display goes away (the X server ends with the session), GTK
// ends the process at once with _exit, without the program's clean-up.

namespace korval::shell {

// From then on, a lost display first ends the programs started for work
// (platform::end_child_groups), then GTK's own handler runs as before.
// Nothing to do on other displays.
void end_children_when_the_display_goes();

}  // namespace korval::shell

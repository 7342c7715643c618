#pragma once
// Which addresses the page may have opened outside the program.
#include <string>

namespace korval::shell {

// The shell-open facility's scope: mailto:, tel:, http:// or https:// followed
// by at least one word character and one more character.
bool shell_open_allowed(const std::string& address);
// The default handler's URL scope: mailto:, tel:, http://, https://.
bool opener_url_allowed(const std::string& url);

}  // namespace korval::shell

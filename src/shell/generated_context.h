#pragma once
// Everything fixed at build time that the shell needs before its window
// exists: identity, the window definition and the embedded page.
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/embedded_files.h"

namespace korval::shell {

struct WindowDefinition {
  std::string label = "main";
  std::string title = "KORVAL Tonvera";
  int width = 1280, height = 800;
  int min_width = 1100, min_height = 700;
  const char* background = "#050507";
  std::string entry_url = "korval://localhost/index.html";
};

struct GeneratedContext {
  std::string product_name = "KORVAL Tonvera";
  std::string version = KORVAL_VERSION;
  std::string identifier = "com.korval.tonvera";
  std::string server_url;
  WindowDefinition window;
  std::span<const EmbeddedFile> files;
  std::string_view bridge_script;
};

// Built once, on the start-up thread. Fails when the embedded page is missing.
Result<GeneratedContext> generated_context();
std::string_view bridge_script_text();

}  // namespace korval::shell

/*
 * Returns locations fixed at compile time by macros. The checkout's macro must expand to a string
 * literal, because its suffixes are joined to it by literal concatenation. No function here checks
 * that its path exists.
 */
#include "support/test_paths.h"

namespace korval::testing {

std::filesystem::path source_scripts() { return KORVAL_SOURCE_DIR "/scripts"; }
std::filesystem::path test_support() { return KORVAL_SOURCE_DIR "/tests/support"; }
std::filesystem::path fuzz_corpus(const std::string& name) {
  return std::filesystem::path(KORVAL_SOURCE_DIR "/tests/fuzz/corpus") / name;
}
std::filesystem::path test_stem_runtime() { return KORVAL_TEST_STEM_RUNTIME; }
std::string fake_studio_program() { return KORVAL_FAKE_STUDIO_EXE; }
std::string update_helper_program() { return KORVAL_UPDATE_HELPER; }
std::string export_runner_program() { return KORVAL_EXPORT_RUNNER; }

}  // namespace korval::testing

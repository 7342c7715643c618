#pragma once
// Where the tests find the checkout's files and the programs the build makes
// for them. Only test_paths.cpp is compiled with these paths: they differ from
// clone to clone, and a test unit compiled with one would never be found in
// the shared compiler cache.
#include <filesystem>
#include <string>

namespace korval::testing {

// The checkout's scripts/ (the program's own Python scripts).
std::filesystem::path source_scripts();
// The checkout's tests/support/ (stand-ins, runtime makers, fixtures).
std::filesystem::path test_support();
// The checkout's committed fuzz corpus of one harness (tests/fuzz/corpus/<name>).
std::filesystem::path fuzz_corpus(const std::string& name);
// The separation runtime the build makes for the tests (Debian's torch, the stand-in demucs).
std::filesystem::path test_stem_runtime();
// Programs of the build.
std::string fake_studio_program();
std::string update_helper_program();
std::string export_runner_program();

}  // namespace korval::testing

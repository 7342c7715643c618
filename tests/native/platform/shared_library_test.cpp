// Libraries loaded while the program runs: a real one and its functions, and
// what a missing library or function answers.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/shared_library.h"

namespace korval::platform {
namespace {

TEST(SharedLibrary, LoadsALibraryAndFindsItsFunctions) {
  const auto zlib = load_shared_library("libz.so.1");
  ASSERT_TRUE(zlib) << zlib.error();
  using Version = const char* (*)();
  const auto version = reinterpret_cast<Version>(shared_library_symbol(*zlib, "zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_GT(std::strlen(version()), 0u);
  EXPECT_EQ(shared_library_symbol(*zlib, "no_such_function_here"), nullptr);
}

TEST(SharedLibrary, AMissingLibrarySaysWhich) {
  const auto missing = load_shared_library("libkorval-not-there.so.9");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("libkorval-not-there.so.9"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace korval::platform

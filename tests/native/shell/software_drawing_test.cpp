// Drawing in software: asked for by KORVAL_SOFTWARE_RENDERING, and then GTK
// and WebKit are told to leave GL alone, unless the user has said otherwise.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

#include "shell/software_drawing.h"

namespace korval::shell {
namespace {

constexpr const char* kVariables[] = {"KORVAL_SOFTWARE_RENDERING", "GDK_GL",
                                      "WEBKIT_DISABLE_DMABUF_RENDERER"};

// Each case starts from none of the three set and leaves them as it found them.
class SoftwareDrawing : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* v = getenv(name)) saved_[name] = v;
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : kVariables) {
      unsetenv(name);
      if (auto it = saved_.find(name); it != saved_.end()) setenv(name, it->second.c_str(), 1);
    }
  }
  static std::optional<std::string> get(const char* name) {
    const char* v = getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST_F(SoftwareDrawing, AskedForByAnyValueButZero) {
  EXPECT_FALSE(software_drawing_requested());
  struct Case {
    const char* value;
    bool requested;
  };
  for (const auto& c : {Case{"1", true}, Case{"yes", true}, Case{"0", false}, Case{"", true}}) {
    setenv("KORVAL_SOFTWARE_RENDERING", c.value, 1);
    EXPECT_EQ(software_drawing_requested(), c.requested) << '"' << c.value << '"';
  }
}

TEST_F(SoftwareDrawing, GlIsLeftAloneOnlyWhenDrawingInSoftware) {
  turn_off_gl_when_drawing_in_software();
  EXPECT_EQ(get("GDK_GL"), std::nullopt);
  EXPECT_EQ(get("WEBKIT_DISABLE_DMABUF_RENDERER"), std::nullopt);

  setenv("KORVAL_SOFTWARE_RENDERING", "1", 1);
  turn_off_gl_when_drawing_in_software();
  EXPECT_EQ(get("GDK_GL"), "disable");
  EXPECT_EQ(get("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
}

TEST_F(SoftwareDrawing, ValuesTheUserSetAreKept) {
  setenv("KORVAL_SOFTWARE_RENDERING", "1", 1);
  setenv("GDK_GL", "always", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  turn_off_gl_when_drawing_in_software();
  EXPECT_EQ(get("GDK_GL"), "always");
  EXPECT_EQ(get("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
}

}  // namespace
}  // namespace korval::shell

// The freedesktop files that register the program: Exec quoting and the link handler's removal
// from mimeapps.list.
#include <gtest/gtest.h>

// Linux only: Windows registers the program in its registry (windows_backend_test.cpp).
#ifndef _WIN32
#include "platform/posix/desktop_files.h"

namespace lk::platform::posix {
namespace {

TEST(DesktopFiles, ExecValuesQuoteThePathForTheExecRules) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* exec;
  } cases[] = {
      {"/home/u/.local/share/Programs/Larkspur/larkspur", {"%u"},
       R"(/home/u/.local/share/Programs/Larkspur/larkspur %u)"},
      {"/home/Ann Lee/larkspur", {"--background"}, R"("/home/Ann Lee/larkspur" --background)"},
      {"/home/u/100%/larkspur", {}, R"(/home/u/100%%/larkspur)"},
      // Inside quotes " ` $ \ are escaped; the desktop-file string level then doubles every
      // backslash; a percent sign is doubled so it is no field code.
      {R"(/home/u/a"b`c$d\e%f/larkspur)", {}, R"("/home/u/a\\"b\\`c\\$d\\\\e%%f/larkspur")"},
  };
  for (const auto& c : cases) {
    auto exec = exec_value(c.program, c.args);
    ASSERT_TRUE(exec) << exec.error();
    EXPECT_EQ(*exec, c.exec) << c.program;
  }
  EXPECT_FALSE(exec_value("/home/u/new\nline/larkspur", {}));
}

TEST(DesktopFiles, TheLauncherOpensLinksAndOffersTheUninstall) {
  auto text = launcher_text("/p/larkspur", "/p/larkspur.png", "1.4.1", "larkspur.example");
  ASSERT_TRUE(text);
  for (const char* line : {"Exec=/p/larkspur %u\n", "MimeType=x-scheme-handler/larkspur;\n", "Icon=/p/larkspur.png\n",
                           "X-Larkspur-Version=1.4.1\n", "[Desktop Action uninstall]\nName=Uninstall Larkspur...\n"
                           "Exec=/p/larkspur --uninstall\n"})
    EXPECT_NE(text->find(line), std::string::npos) << line;
  EXPECT_TRUE(text->starts_with("[Desktop Entry]\n"));
}

TEST(DesktopFiles, RemovingTheLinkHandlerKeepsEverythingElse) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/larkspur=larkspur.desktop\n",
       "[Default Applications]\ntext/html=firefox.desktop\n"},
      {"[Added Associations]\nx-scheme-handler/larkspur=other.desktop;larkspur.desktop;\n",
       "[Added Associations]\nx-scheme-handler/larkspur=other.desktop;\n"},
      {"[Default Applications]\nx-scheme-handler/larkspurx=larkspur.desktop\nx-scheme-handler/larkspur = larkspur.desktop",
       "[Default Applications]\nx-scheme-handler/larkspurx=larkspur.desktop\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(without_link_handler(c.before), c.after) << c.before;
}

}  // namespace
}  // namespace lk::platform::posix
#endif  // _WIN32

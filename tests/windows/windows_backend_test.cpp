// The Windows backend's own behaviour, run under Wine.
#include <gtest/gtest.h>

#include "platform/windows/win.h"  // first: wincred.h needs windows.h

#include <wincred.h>

#include <cstring>

#include "build_config.h"
#include "platform/platform.h"

namespace lk::platform::win {
namespace {

TEST(WindowsCommandLine, SplitsByTheRuntimeRules) {
  struct Case {
    std::wstring line;
    std::vector<std::wstring> args;
  };
  const Case cases[] = {
      {LR"(prog a b)", {L"prog", L"a", L"b"}},
      {LR"("C:\Program Files\Larkspur\Larkspur.exe" --background)", {L"C:\\Program Files\\Larkspur\\Larkspur.exe", L"--background"}},
      {LR"(prog "larkspur://pair?key=a b")", {L"prog", L"larkspur://pair?key=a b"}},
      {LR"(prog a\\b c\d)", {L"prog", L"a\\\\b", L"c\\d"}},
      {LR"(prog a\"b)", {L"prog", L"a\"b"}},
      {LR"(prog a\\\"b)", {L"prog", L"a\\\"b"}},
      {LR"(prog "a\\" b)", {L"prog", L"a\\", L"b"}},
      {LR"(prog "a""b")", {L"prog", L"a\"b"}},
      {LR"(prog "" x)", {L"prog", L"", L"x"}},
      {L"prog   \t spaced  ", {L"prog", L"spaced"}},
      {LR"(C:\dir\prog.exe "x)", {L"C:\\dir\\prog.exe", L"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.args) << narrow(c.line);
}

TEST(WindowsCommandLine, QuotingRoundTrips) {
  const std::vector<std::string> argv = {"C:\\Program Files\\L.exe", "plain", "with space", "quote\"inside",
                                         "trailing\\", "both \\\" kinds\\\\", ""};
  std::vector<std::wstring> expected;
  for (const auto& a : argv) expected.push_back(widen(a));
  EXPECT_EQ(split_command_line(command_line(argv)), expected);
}

TEST(WindowsText, Utf8RoundTripsThroughUtf16) {
  const std::string text = "Lyr\xc3\xa1ndel \xe2\x80\x94 \xf0\x9f\x90\xa6";
  EXPECT_EQ(narrow(widen(text)), text);
  EXPECT_EQ(widen(text).size(), 13u);  // the bird is a surrogate pair
}

// The dialog command gets its two arguments intact through the Windows command line.
TEST(WindowsDialogs, TheDialogCommandGetsKindAndTextUnchanged) {
  const fs::path folder = own_executable_path()->parent_path();
  const std::string log = path_to_utf8(folder / "dialog-answers.txt");
  std::remove(log.c_str());
  SetEnvironmentVariableA("LK_DIALOG_COMMAND", path_to_utf8(folder / "answer.exe").c_str());
  SetEnvironmentVariableA("LK_ANSWER_LOG", log.c_str());
  const std::string text = "Done; \"quoted\" & %PATH% \\ end\\";
  EXPECT_EQ(show_dialog(DialogKind::Question, "Pair?"), true);
  EXPECT_EQ(show_dialog(DialogKind::Info, text), true);
  SetEnvironmentVariableA("LK_DIALOG_COMMAND", nullptr);
  SetEnvironmentVariableA("LK_ANSWER_LOG", nullptr);
  auto written = read_file(log);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, "question\tPair?\ninfo\t" + text + "\n");
}

// The stored form is what a later version must find again: target "{name}.{app id}", user the
// secret's name, the text as UTF-16LE in the blob.
TEST(WindowsCredentials, RoundTripInTheStoredForm) {
  const std::string value = "lkp_Secret\xc3\xa9Value0123456789";
  ASSERT_EQ(keychain_write(build::kAppId, "upload-key", value).kind, KeychainWrite::Kind::Saved);

  PCREDENTIALW raw = nullptr;
  const std::wstring target = widen(std::string("upload-key.") + std::string(build::kAppId));
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw));
  EXPECT_EQ(std::wstring(raw->UserName), L"upload-key");
  const std::wstring utf16 = widen(value);
  ASSERT_EQ(raw->CredentialBlobSize, utf16.size() * 2);
  EXPECT_EQ(std::memcmp(raw->CredentialBlob, utf16.data(), utf16.size() * 2), 0);
  CredFree(raw);

  auto read = keychain_read(build::kAppId, "upload-key");
  EXPECT_EQ(read.kind, KeychainRead::Kind::Found);
  EXPECT_EQ(read.value, value);
  EXPECT_TRUE(keychain_delete(build::kAppId, "upload-key"));
  EXPECT_EQ(keychain_read(build::kAppId, "upload-key").kind, KeychainRead::Kind::Missing);
  EXPECT_TRUE(keychain_delete(build::kAppId, "upload-key"));  // deleting what is gone is fine
}

}  // namespace
}  // namespace lk::platform::win

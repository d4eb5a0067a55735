// The Windows backend's own behaviour, run under Wine.
#include <gtest/gtest.h>

#include "platform/windows/win.h"  // first: wincred.h needs windows.h

#include <aclapi.h>
#include <wincred.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include "build_config.h"
#include "core/program_icon.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/keychain.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "platform/windows/tray_icon.h"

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
  // A delete that says so has removed the credential from the store itself.
  EXPECT_TRUE(keychain_delete(build::kAppId, "upload-key"));
  EXPECT_FALSE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
  EXPECT_EQ(keychain_read(build::kAppId, "upload-key").kind, KeychainRead::Kind::Missing);
  EXPECT_TRUE(keychain_delete(build::kAppId, "upload-key"));  // deleting what is gone is fine
}

// A message box as the user meets it, read from the box itself while it waits; the user then
// presses Enter.
struct BoxSeen {
  std::optional<bool> answer;
  int default_button = 0;
  HICON icon = nullptr;
};

BOOL CALLBACK find_icon(HWND child, LPARAM found) {
  wchar_t name[32] = {};
  GetClassNameW(child, name, 32);
  if (std::wstring_view(name) == L"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
    *reinterpret_cast<HICON*>(found) = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    return FALSE;
  }
  return TRUE;
}

// Nothing found when no box could be shown (Wine without a display).
std::optional<BoxSeen> answer_with_enter(DialogKind kind) {
  BoxSeen seen;
  std::atomic<bool> returned{false};
  std::thread asker([&] {
    seen.answer = show_dialog(kind, "Go on?");
    returned = true;
  });
  HWND box = nullptr;
  for (int i = 0; i < 500 && box == nullptr && !returned; ++i) {
    box = FindWindowW(L"#32770", L"Larkspur");
    if (box == nullptr) Sleep(20);
  }
  if (box != nullptr) {
    const LRESULT id = SendMessageW(box, DM_GETDEFID, 0, 0);
    if (HIWORD(id) == DC_HASDEFID) seen.default_button = LOWORD(id);
    EnumChildWindows(box, find_icon, reinterpret_cast<LPARAM>(&seen.icon));
    PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(box, WM_KEYUP, VK_RETURN, 0);
  }
  asker.join();
  if (box == nullptr) return std::nullopt;
  return seen;
}

TEST(WindowsDialogs, UninstallQuestionsDefaultToNoAndLinkQuestionsLookLikeMessages) {
  SetEnvironmentVariableA("LK_DIALOG_COMMAND", nullptr);
  const auto risky = answer_with_enter(DialogKind::QuestionNoByDefault);
  if (!risky) GTEST_SKIP() << "no message box can be shown here (no display)";
  EXPECT_EQ(risky->default_button, IDNO);
  EXPECT_EQ(risky->icon, LoadIconW(nullptr, IDI_QUESTION));
  EXPECT_EQ(risky->answer, false) << "Enter declines";

  const auto link = answer_with_enter(DialogKind::Question);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->default_button, IDYES);
  EXPECT_EQ(link->icon, LoadIconW(nullptr, IDI_INFORMATION));
  EXPECT_EQ(link->answer, true);

  const auto info = answer_with_enter(DialogKind::Info);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->icon, LoadIconW(nullptr, IDI_INFORMATION));
  EXPECT_EQ(info->answer, true);
}

// The running copy holds its lock for its whole life; an uninstall inside it must still be
// able to delete the lock file.
TEST(WindowsFiles, TheInstanceLockFileCanBeDeletedWhileHeld) {
  const fs::path folder = fs::temp_directory_path() / "lk-lock-test";
  fs::create_directories(folder);
  const fs::path file = folder / "instance.lock";
  auto [outcome, lock] = FileLock::try_take(file);
  ASSERT_EQ(outcome, FileLock::Outcome::Taken);
  EXPECT_TRUE(DeleteFileW(file.c_str())) << error_text(GetLastError());
  lock.release();
  std::error_code ec;
  fs::remove_all(folder, ec);
  EXPECT_FALSE(fs::exists(folder));
}

// A folder held open by another program cannot move; the text says why in the system's words,
// not the C runtime's "Input/output error".
TEST(WindowsFiles, AFailedMoveSaysWhatTheSystemSaid) {
  const fs::path folder = fs::temp_directory_path() / "lk-move-test";
  fs::create_directories(folder / "LK-Stats");
  const fs::path held = folder / "LK-Stats" / "LK-Stats.toc";
  Handle open(CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(open) << error_text(GetLastError());
  auto moved = rename_path(held, folder / "moved.toc");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), error_text(ERROR_SHARING_VIOLATION));
  open.reset();
  EXPECT_TRUE(rename_path(held, folder / "moved.toc"));
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// An owner-only file (control.json, the secrets file) gets an access list of its own, whatever
// its folder grants: the current user, and no one else, may use it.
TEST(WindowsFiles, OwnerOnlyFilesAdmitTheCurrentUserAlone) {
  const fs::path file = fs::temp_directory_path() / "lk-owner-only.json";
  ASSERT_TRUE(replace_file(file, "{}", FileAccess::OwnerOnly));
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            ERROR_SUCCESS);
  EXPECT_EQ(read_file(file).value_or(""), "{}");
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  if (!(control & SE_DACL_PROTECTED)) {
    LocalFree(descriptor);
    fs::remove(file);
    GTEST_SKIP() << "this file system keeps no access lists (Wine maps them to Unix mode bits)";
  }
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  ACCESS_ALLOWED_ACE* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> user(size);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&ace->SidStart), reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
  LocalFree(descriptor);
  fs::remove(file);
}

// The notification-area icon starts with the tooltip "Larkspur" and the program's 32 by 32 image.
TEST(WindowsTray, TheIconStartsAsTheProgramsImageNamedLarkspur) {
  NOTIFYICONDATAW data = first_icon_data(nullptr, WM_APP + 1, tray_icon_png());
  EXPECT_EQ(std::wstring(data.szTip), L"Larkspur");
  EXPECT_EQ(data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_TIP | NIF_ICON));
  ASSERT_NE(data.hIcon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(data.hIcon, &info));
  BITMAP colour{};
  ASSERT_TRUE(GetObjectW(info.hbmColor, sizeof colour, &colour));
  EXPECT_EQ(colour.bmWidth, 32);
  EXPECT_EQ(colour.bmHeight, 32);
  EXPECT_EQ(colour.bmBitsPixel, 32) << "colour with alpha";
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(data.hIcon);
}

}  // namespace
}  // namespace lk::platform::win

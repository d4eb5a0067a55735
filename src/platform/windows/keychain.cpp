// The Windows Credential Manager: one generic credential per secret, target "{name}.{service}",
// user name the secret's name, the secret as UTF-16LE text in the blob. Stored keys are found
// again by this exact form after every update, so it never changes. The store is always there
// on Windows, so nothing here answers Unavailable.
#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include <wincred.h>

#include <cstring>

#include "platform/keychain.h"

namespace lk::platform {
namespace {

std::wstring target_of(std::string_view service, std::string_view name) {
  return win::widen(std::string(name) + "." + std::string(service));
}

}  // namespace

bool keychain_present() { return true; }

std::string keychain_absence() { return {}; }

KeychainRead keychain_read(std::string_view service, std::string_view name) {
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target_of(service, name).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    return {KeychainRead::Kind::Missing, {}};
  }
  KeychainRead out{KeychainRead::Kind::Missing, {}};
  if (credential->CredentialBlobSize % 2 == 0) {
    std::wstring text(credential->CredentialBlobSize / 2, L'\0');
    std::memcpy(text.data(), credential->CredentialBlob, credential->CredentialBlobSize);
    out = {KeychainRead::Kind::Found, win::narrow(text)};
  }
  CredFree(credential);
  return out;
}

KeychainWrite keychain_write(std::string_view service, std::string_view name, std::string_view value) {
  std::wstring target = target_of(service, name);
  std::wstring user = win::widen(name);
  std::wstring blob = win::widen(value);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  const bool saved = CredWriteW(&credential, 0);
  const DWORD err = GetLastError();
  SecureZeroMemory(blob.data(), blob.size() * sizeof(wchar_t));
  if (saved) return {KeychainWrite::Kind::Saved, {}};
  return {KeychainWrite::Kind::Failed, win::error_text(err)};
}

// A missing entry counts as deleted: what was asked for is true.
bool keychain_delete(std::string_view service, std::string_view name) {
  return CredDeleteW(target_of(service, name).c_str(), CRED_TYPE_GENERIC, 0) || GetLastError() == ERROR_NOT_FOUND;
}

}  // namespace lk::platform

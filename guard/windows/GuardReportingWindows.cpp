// The Windows guard's console lines, event log records and its event source.
#include "GuardReportingWindows.h"

#include <algorithm>
#include <cstdio>

#include "UniqueResource.h"

namespace vivuve {

namespace {

constexpr char kEventSource[] = "vivuve-guard";
// Where --install registers that source, with the guard as its message file.
constexpr wchar_t kEventSourceKeyW[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\vivuve-guard";
// Information, warning and error: the types ReportToEventLog writes.
constexpr DWORD kEventTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

struct RegistryKeyTraits : PointerTraits<std::remove_pointer_t<HKEY>> {
  static void Close(HKEY key) { ::RegCloseKey(key); }
};
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;

}  // namespace

void ReportToConsole(MessageKind kind, const std::string& text) {
  std::FILE* to = kind == MessageKind::Information ? stdout : stderr;
  std::fprintf(to, "vivuve-guard: %s\n", text.c_str());
  std::fflush(to);
}

struct EventSourceTraits : PointerTraits<std::remove_pointer_t<HANDLE>> {
  static void Close(HANDLE source) { ::DeregisterEventSource(source); }
};
using UniqueEventSource = UniqueResource<EventSourceTraits>;

void ReportToEventLog(MessageKind kind, const std::string& text) {
  const UniqueEventSource source(::RegisterEventSourceA(nullptr, kEventSource));
  if (!source) return;
  const WORD type = kind == MessageKind::Information ? EVENTLOG_INFORMATION_TYPE
                    : kind == MessageKind::Warning   ? EVENTLOG_WARNING_TYPE
                                                     : EVENTLOG_ERROR_TYPE;
  const char* strings[] = {text.c_str()};
  ::ReportEventA(source.get(), type, 0, 100, nullptr, 1, 0, strings, nullptr);
}

std::string AnsiFromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring WideFromAnsi(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// %ProgramData%\VivuVE, empty where the folder of the machine's program data is unknown.
std::string ErrorText(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return "error " + std::to_string(error) + (message.empty() ? "" : " (" + message + ")");
}

std::wstring OwnExecutablePath() {
  std::wstring exe(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  exe.resize(length);
  return exe;
}

// Registers the guard's event log source with this program, which carries the message
// table, as its message file: Event Viewer then shows each record's own text. A source
// that cannot be registered costs only that, with a warning.
void RegisterGuardEventSource() {
  const std::wstring exe = OwnExecutablePath();
  // The value is a list of files separated by semicolons.
  if (exe.empty() || exe.find(L';') != std::wstring::npos) {
    ReportToConsole(MessageKind::Warning,
                    "the event log source is not registered: the program's path is unknown or "
                    "holds a semicolon");
    return;
  }
  HKEY opened = nullptr;
  LSTATUS status =
      ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKeyW, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &opened, nullptr);
  const UniqueRegistryKey key(status == ERROR_SUCCESS ? opened : nullptr);
  if (key) {
    status = ::RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                              reinterpret_cast<const BYTE*>(exe.c_str()),
                              static_cast<DWORD>((exe.size() + 1) * sizeof(wchar_t)));
  }
  if (status == ERROR_SUCCESS) {
    status = ::RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&kEventTypesSupported),
                              sizeof kEventTypesSupported);
  }
  if (status != ERROR_SUCCESS) {
    ReportToConsole(
        MessageKind::Warning,
        "cannot register the event log source " + std::string(kEventSource) +
            " (its records show without their text): " + ErrorText(static_cast<DWORD>(status)));
  }
}

// Removes what RegisterGuardEventSource wrote; a source that is not registered is no failure.
void RemoveGuardEventSource() {
  const LSTATUS status = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEventSourceKeyW);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    ReportToConsole(MessageKind::Warning, "cannot remove the event log source " +
                                              std::string(kEventSource) + ": " +
                                              ErrorText(static_cast<DWORD>(status)));
  }
}

}  // namespace vivuve

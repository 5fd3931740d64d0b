// How the Windows guard speaks: to the console for its commands, to the Application
// event log as the service (its event source registered by --install with this
// program's message table), and the texts of Windows' error codes.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

namespace vivuve {

enum class MessageKind { Information, Warning, Error };

using Reporter = std::function<void(MessageKind, const std::string&)>;

void ReportToConsole(MessageKind kind, const std::string& text);
void ReportToEventLog(MessageKind kind, const std::string& text);

std::string AnsiFromWide(std::wstring_view text);
std::wstring WideFromAnsi(std::string_view text);
// "error N (its text)".
std::string ErrorText(DWORD error);
// The path of the running program.
std::wstring OwnExecutablePath();

// Registers the guard's event log source with this program as its message file, and
// removes it; a failure costs a warning on the console.
void RegisterGuardEventSource();
void RemoveGuardEventSource();

}  // namespace vivuve

// A program with one shown top-level window and a message loop, for the window message
// tests. Exit code: 10 when its window was closed (WM_CLOSE), else the WM_QUIT code.
// Its window's title is its first argument.
#include <windows.h>

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    ::PostQuitMessage(10);
    return 0;
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  const HINSTANCE instance = ::GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = "VivuVEWindowed";
  if (!::RegisterClassA(&windowClass)) return 2;
  const HWND window =
      ::CreateWindowA("VivuVEWindowed", argc > 1 ? argv[1] : "windowed", WS_OVERLAPPEDWINDOW, 40,
                      40, 200, 120, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 3;
  ::ShowWindow(window, SW_SHOWNORMAL);
  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}

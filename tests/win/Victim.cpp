// A process that only waits to be terminated, with no version information of its own.
// Given the name of an event, it sets that event first, to say that it runs.
#include <windows.h>

int main(int argc, char** argv) {
  if (argc > 1) {
    if (const HANDLE up = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1])) {
      ::SetEvent(up);
      ::CloseHandle(up);
    }
  }
  for (;;) ::Sleep(INFINITE);
}

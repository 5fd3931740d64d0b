// A process that only waits to be terminated, with no version information of its own.
#include <windows.h>

int main() {
  for (;;) ::Sleep(INFINITE);
}

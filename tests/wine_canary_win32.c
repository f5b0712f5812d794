/* The first program of a run under wine: it starts, runs a thread and prints
 * its pointer width. When it fails, wine or the emulator under it is broken,
 * and the tests that would follow say nothing about the library. */
#include <stdio.h>
#include <windows.h>

static DWORD WINAPI add_one(LPVOID value) {
  return *(DWORD*)value + 1;
}

int main(void) {
  DWORD value = 41, result = 0;
  HANDLE thread = CreateThread(NULL, 0, add_one, &value, 0, NULL);
  if (thread == NULL || WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0 ||
      !GetExitCodeThread(thread, &result) || result != 42) {
    printf("wine canary: a thread did not run\n");
    return 1;
  }
  CloseHandle(thread);
  printf("wine canary: %u-bit Windows program ran\n", (unsigned)(8 * sizeof(void*)));
  return 0;
}

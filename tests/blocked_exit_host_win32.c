/* Ends the process while another thread is blocked inside the library
 * holding a stream's lock: that thread waits in ReadInt32 on a pipe that
 * never delivers. Windows ends the thread before it detaches the DLL, so the
 * lock stays taken for good; the unload step must still write the handle
 * that main left open, without waiting for that lock. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>

#include "zorveka.h"

static DWORD WINAPI read_forever(LPVOID handle) {
  ReadInt32((ZorvekaHandle)handle);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char pipe[64];
  snprintf(pipe, sizeof pipe, "\\\\.\\pipe\\zorveka-blocked-%lu", (unsigned long)GetCurrentProcessId());
  HANDLE server = CreateNamedPipeA(pipe, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 16, 16, 0, NULL);
  if (server == INVALID_HANDLE_VALUE) return 3;
  ZorvekaHandle silent = OpenRead(pipe);
  if (silent == NULL) return 4;
  HANDLE reader = CreateThread(NULL, 0, read_forever, silent, 0, NULL);
  if (reader == NULL) return 5;
  /* Long enough for the reader to block in ReadFile with the lock held. */
  Sleep(200);

  ZorvekaHandle out = OpenWrite(argv[1]);
  if (out == NULL) return 6;
  for (int32_t i = 0; i < 1000; ++i) {
    if (WriteInt32(out, i) != ZORVEKA_OK) return 7;
  }
  return 0;
}

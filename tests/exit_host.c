/* Writes values through a handle it never closes, then ends the process the
 * way the first argument says: "exit" calls exit(), "return" returns from
 * main. The library's unload step must still put the bytes in the file. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zorveka.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  ZorvekaHandle out = OpenWrite(argv[2]);
  if (out == NULL) return 3;
  for (int32_t i = 0; i < 1000; ++i) {
    if (WriteInt32(out, i) != ZORVEKA_OK) return 4;
  }
  if (strcmp(argv[1], "exit") == 0) exit(0);
  return 0;
}

/* A host built against an installed ZORVEKA: writes two values, reads them
 * back and prints them. */
#include <stdio.h>

#include <zorveka.h>

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "consumer.bin";
  ZorvekaHandle out = OpenWrite(path);
  if (out == NULL || WriteInt32(out, 42) != ZORVEKA_OK || WriteFloatAsDouble(out, 2.5f) != ZORVEKA_OK ||
      Close(out) != 0) {
    fprintf(stderr, "writing %s failed\n", path);
    return 1;
  }
  ZorvekaHandle in = OpenRead(path);
  if (in == NULL || ReadInt32(in) != ZORVEKA_OK || ReadDoubleAsFloat(in) != ZORVEKA_OK ||
      ReadByte(in) != ZORVEKA_END_OF_FILE) {
    fprintf(stderr, "reading %s failed\n", path);
    return 1;
  }
  Close(in);
  printf("consumer read %d and %g\n", (int)GetIntVal(), (double)GetFloatVal());
  return 0;
}

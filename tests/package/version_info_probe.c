/* Prints what Windows' own version API reads from a file's version
 * resource: the fixed file and product versions, then the strings named on
 * the command line from the US English, Unicode table, one "name: value"
 * line each.
 *
 * It says why on stderr whenever it fails.
 *
 * usage: version_info_probe FILE NAME... */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: version_info_probe FILE NAME...\n");
    return 2;
  }
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
  if (size == 0) {
    fprintf(stderr, "no version resource in %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  void* block = malloc(size);
  if (block == NULL || !GetFileVersionInfoA(argv[1], 0, size, block)) {
    fprintf(stderr, "the version resource of %s cannot be read (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  if (!VerQueryValueA(block, "\\", (void**)&fixed, &length) || length < sizeof *fixed) {
    fprintf(stderr, "the version resource of %s has no fixed file information\n", argv[1]);
    return 1;
  }
  printf("fixed: file %lu.%lu.%lu.%lu, product %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
         fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF,
         fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xFFFF,
         fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xFFFF);
  for (int i = 2; i < argc; ++i) {
    char path[256];
    char* value = NULL;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", argv[i]);
    if (!VerQueryValueA(block, path, (void**)&value, &length)) value = "(missing)";
    printf("%s: %s\n", argv[i], value);
  }
  free(block);
  return 0;
}

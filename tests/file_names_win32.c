/* How the Windows DLL takes a file name, as the docs describe it: in the
 * process's ANSI code page (CreateFileA), UTF-8 when the program's manifest
 * asks for it (activeCodePage), and at most 260 characters, even with the
 * \\?\ prefix, which only the wide-character functions honour.
 *
 * usage: file_names_win32 FOLDER [utf8]
 * Built twice: without a manifest, and with one that sets the active code
 * page to UTF-8 ("utf8"); that one is skipped (exit 77) on a Windows older
 * than 10 version 1903, which ignores the entry. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <zorveka.h>

static int failures = 0;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

/* Opens name for writing; returns 0 if it opened (and removes the file),
 * else GetLastError() after the failed open. */
static DWORD open_error(const char* name) {
  SetLastError(0);
  ZorvekaHandle handle = OpenWrite(name);
  const DWORD error = GetLastError();
  if (handle == NULL) return error == 0 ? (DWORD)-1 : error;
  Close(handle);
  DeleteFileA(name);
  return 0;
}

/* Whether a file named exactly wide exists in the current folder. */
static int wide_name_exists(const wchar_t* wide) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  FindClose(search);
  return wcscmp(found.cFileName, wide) == 0;
}

/* The file that name makes is the one whose wide name is name's bytes read
 * in the ANSI code page. */
static void check_code_page_name(const char* name, const wchar_t* expected, const char* what) {
  ZorvekaHandle handle = OpenWrite(name);
  expect(handle != NULL && WriteByte(handle, 1) == ZORVEKA_OK && Close(handle) == 0, what);
  expect(wide_name_exists(expected), what);
  DeleteFileW(expected);
}

int main(int argc, char** argv) {
  if (argc < 2 || !SetCurrentDirectoryA(argv[1])) {
    fprintf(stderr, "usage: file_names_win32 FOLDER [utf8]\n");
    return 2;
  }
  const int utf8 = argc > 2 && strcmp(argv[2], "utf8") == 0;
  const char donnees_utf8[] = "donn\xC3\xA9" "es.bin";
  if (utf8) {
    if (GetACP() != CP_UTF8) {
      printf("the activeCodePage manifest entry is not honoured here (code page %u)\n", GetACP());
      return 77;
    }
    check_code_page_name(donnees_utf8, L"donn\x00E9" L"es.bin", "a UTF-8 name under the UTF-8 code page");
  } else {
    /* Whatever the code page, the name's bytes are read in it. */
    wchar_t expected[64];
    const int length = MultiByteToWideChar(CP_ACP, 0, donnees_utf8, -1, expected, 64);
    expect(length > 0, "MultiByteToWideChar");
    check_code_page_name(donnees_utf8, expected, "a name read in the ANSI code page");
  }

  /* Lengths: a folder of 200 characters, then a file name making the whole
   * name 260 or 261 characters long. */
  char folder[201], name[600];
  memset(folder, 'd', 200);
  folder[200] = '\0';
  CreateDirectoryA(folder, NULL);
  for (size_t length = 260; length <= 261; ++length) {
    snprintf(name, sizeof name, "%s\\", folder);
    const size_t used = strlen(name);
    memset(name + used, 'f', length - used);
    name[length] = '\0';
    const DWORD error = open_error(name);
    if (length == 260) {
      expect(error == 0, "a name of 260 characters opens");
    } else {
      printf("a name of %u characters: error %lu\n", (unsigned)length, (unsigned long)error);
      expect(error == ERROR_FILENAME_EXCED_RANGE, "a name of 261 characters fails with 206");
    }
  }
  RemoveDirectoryA(folder);

  /* The \\?\ prefix: a full name of 400 characters. */
  char here[MAX_PATH];
  const DWORD here_length = GetCurrentDirectoryA(MAX_PATH, here);
  expect(here_length > 0 && here_length < 300, "GetCurrentDirectoryA");
  snprintf(name, sizeof name, "\\\\?\\%s\\", here);
  const size_t used = strlen(name);
  memset(name + used, 'g', 400 - used);
  name[400] = '\0';
  const DWORD error = open_error(name);
  printf("a \\\\?\\ name of 400 characters: error %lu\n", (unsigned long)error);
  expect(error == ERROR_FILENAME_EXCED_RANGE, "a \\\\?\\ name of 400 characters fails with 206");
  return failures == 0 ? 0 : 1;
}

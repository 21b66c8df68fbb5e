// An editor for the tests of `edit` under wine: `editor.exe FILE` replaces
// the first MORLO_EDIT_FROM in FILE with MORLO_EDIT_TO ("\n" in it a new
// line), saves with CR LF line ends when MORLO_EDIT_CRLF is set, as many
// Windows editors do, and appends the path it was given, as UTF-8, to the
// file MORLO_EDITOR_LOG names.

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char* utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
  char* out = malloc(n);
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out, n, NULL, NULL);
  return out;
}

static char* variable(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value ? utf8(value) : NULL;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fprintf(stderr, "editor: %d arguments, not one\n", argc - 1);
    return 2;
  }
  const wchar_t* log = _wgetenv(L"MORLO_EDITOR_LOG");
  if (log) {
    FILE* f = _wfopen(log, L"ab");
    if (f) fprintf(f, "%s\n", utf8(argv[1])), fclose(f);
  }
  FILE* in = _wfopen(argv[1], L"rb");
  if (!in) {
    fprintf(stderr, "editor: cannot open %s\n", utf8(argv[1]));
    return 3;
  }
  static char text[1 << 20];
  size_t n = fread(text, 1, sizeof text - 1, in);
  fclose(in);
  text[n] = 0;
  char* from = variable(L"MORLO_EDIT_FROM");
  char* to = variable(L"MORLO_EDIT_TO");
  char* at = from && *from ? strstr(text, from) : NULL;
  if (!at) {
    fprintf(stderr, "editor: nothing to change\n");
    return 4;
  }
  static char edited[1 << 21];
  size_t n2 = 0;
  for (const char* c = text; *c && n2 < sizeof edited - 4;) {
    if (c == at) {
      for (const char* t = to ? to : ""; *t; ++t) {
        if (t[0] == '\\' && t[1] == 'n') edited[n2++] = '\n', ++t;
        else edited[n2++] = *t;
      }
      c += strlen(from);
      continue;
    }
    edited[n2++] = *c++;
  }
  FILE* out = _wfopen(argv[1], L"wb");
  if (!out) return 5;
  int crlf = _wgetenv(L"MORLO_EDIT_CRLF") != NULL;
  for (size_t i = 0; i < n2; ++i) {
    if (crlf && edited[i] == '\n' && (i == 0 || edited[i - 1] != '\r')) fputc('\r', out);
    fputc(edited[i], out);
  }
  return fclose(out) == 0 ? 0 : 6;
}

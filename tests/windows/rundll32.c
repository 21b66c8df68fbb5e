// The browser opener's stand-in for the tests of the browser login under
// wine, found first on PATH as `rundll32`: it notes its arguments in the
// file MORLO_BROWSER_LOG names ("url.dll,FileProtocolHandler" and the URL,
// one a line, then "--"), waits for the test to play the identity provider
// and put where its login page redirects in MORLO_BROWSER_LOG.redirect, and
// then does at that address what the callback page does in a browser: GET
// the page, then POST its fragment's pairs as JSON with the page as
// Referer. The status line of each answer goes to the log too.

#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static wchar_t logPath[32768];

static void note(const char* line) {
  FILE* f = _wfopen(logPath, L"ab");
  if (f) fprintf(f, "%s\n", line), fclose(f);
}

static char* utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
  char* out = malloc(n);
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out, n, NULL, NULL);
  return out;
}

// The first line of the answer to `request`, sent to 127.0.0.1:port.
static void exchange(int port, const char* method, const char* request) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  struct sockaddr_in to = {0};
  to.sin_family = AF_INET;
  to.sin_port = htons((u_short)port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  static char answer[1 << 16];
  int got = 0, n = 0;
  if (connect(s, (struct sockaddr*)&to, sizeof to) != 0) {
    snprintf(answer, sizeof answer, "%s connect failed: %d", method, WSAGetLastError());
    note(answer);
    closesocket(s);
    return;
  }
  send(s, request, (int)strlen(request), 0);
  while (got < (int)sizeof answer - 1 && (n = recv(s, answer + got, (int)sizeof answer - 1 - got, 0)) > 0) got += n;
  closesocket(s);
  answer[got] = 0;
  char* end = strstr(answer, "\r\n");
  if (end) *end = 0;
  char line[512];
  snprintf(line, sizeof line, "%s %s", method, answer);
  note(line);
}

int wmain(int argc, wchar_t** argv) {
  const wchar_t* log = _wgetenv(L"MORLO_BROWSER_LOG");
  if (!log) return 2;
  wcsncpy(logPath, log, 32000);
  for (int i = 1; i < argc; ++i) note(utf8(argv[i]));
  note("--");

  wchar_t redirectPath[32768];
  _snwprintf(redirectPath, 32768, L"%ls.redirect", logPath);
  static char location[1 << 16];
  size_t n = 0;
  for (int waited = 0; waited < 3000 && n == 0; ++waited) {
    FILE* f = _wfopen(redirectPath, L"rb");
    if (f) n = fread(location, 1, sizeof location - 1, f), fclose(f);
    if (n == 0) Sleep(20);
  }
  location[n] = 0;
  // http://localhost:PORT/PATH#FRAGMENT
  const char* prefix = "http://localhost:";
  if (strncmp(location, prefix, strlen(prefix)) != 0) {
    note("no redirect to the loopback");
    return 3;
  }
  int port = atoi(location + strlen(prefix));
  char* path = strchr(location + strlen(prefix), '/');
  char* fragment = strchr(location, '#');
  if (!path) return 3;
  if (fragment) *fragment++ = 0;

  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  static char request[1 << 17];
  snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: localhost:%d\r\nConnection: close\r\n\r\n", path, port);
  exchange(port, "GET", request);

  static char body[1 << 16];
  size_t at = 0;
  body[at++] = '{';
  for (char* pair = fragment ? strtok(fragment, "&") : NULL; pair; pair = strtok(NULL, "&")) {
    char* eq = strchr(pair, '=');
    if (eq) *eq = 0;
    const char* parts[2] = {pair, eq ? eq + 1 : ""};
    if (at > 1) body[at++] = ',';
    for (int k = 0; k < 2; ++k) {
      body[at++] = '"';
      for (const char* c = parts[k]; *c && at < sizeof body - 8; ++c) {
        if (*c == '"' || *c == '\\') body[at++] = '\\';
        body[at++] = *c;
      }
      body[at++] = '"';
      if (k == 0) body[at++] = ':';
    }
  }
  body[at++] = '}';
  body[at] = 0;
  snprintf(request, sizeof request,
           "POST %s HTTP/1.1\r\nHost: localhost:%d\r\nContent-Type: application/json\r\n"
           "Referer: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n%s",
           path, port, location, at, body);
  exchange(port, "POST", request);
  return 0;
}

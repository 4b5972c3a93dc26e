// Stand-in networking: no client requests.
#include "net/http.h"

void http_tick(void) {}
void http_quit(void) {}

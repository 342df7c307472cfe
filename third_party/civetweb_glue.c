/* civetweb, compiled as part of the project, plus the few accessors the
 * service needs that the library's public interface does not offer. */
#if defined(_WIN32)
/* civetweb's select()-based poll puts every socket into two fd sets; Wine's
 * wineserver (8.0) aborts on such a select once connections close under
 * load, taking every socket of the process with it. WSAPoll passes each
 * socket once. */
#include <winsock2.h>
#define HAVE_POLL 1
#define poll WSAPoll
#endif
#include "civetweb.c"

/* Closes the connection once the reply that was written has been sent,
 * instead of waiting for another request on it. */
void kv_mark_close(struct mg_connection *conn)
{
	if (conn != NULL) {
		conn->must_close = 1;
	}
}

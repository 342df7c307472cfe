/* civetweb, compiled as part of the project, plus the few accessors the
 * service needs that the library's public interface does not offer. */
#include "civetweb.c"

/* Closes the connection once the reply that was written has been sent,
 * instead of waiting for another request on it. */
void kv_mark_close(struct mg_connection *conn)
{
	if (conn != NULL) {
		conn->must_close = 1;
	}
}

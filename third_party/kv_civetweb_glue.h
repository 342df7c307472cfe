/* Accessors added to civetweb by third_party/civetweb_glue.c. */
#pragma once
#include <civetweb.h>
#ifdef __cplusplus
extern "C" {
#endif
void kv_mark_close(struct mg_connection *conn);
#if defined(_WIN32)
/* Idle connections wait outside the worker pool (civetweb_glue.c). */
void kv_set_idle_limit_ms(unsigned ms);
/* After a request left without a reply: hands the open connection back to
 * the parking, so its worker is free; 0 when it stays with the worker. */
int kv_park_connection(struct mg_connection *conn);
/* To be set as the exit_context callback of every server. */
void kv_exit_context(const struct mg_context *ctx);
#endif
#ifdef __cplusplus
}
#endif

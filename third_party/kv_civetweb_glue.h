/* Accessors added to civetweb by third_party/civetweb_glue.c. */
#pragma once
#include <civetweb.h>
#ifdef __cplusplus
extern "C" {
#endif
void kv_mark_close(struct mg_connection *conn);
#ifdef __cplusplus
}
#endif

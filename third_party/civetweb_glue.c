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
#if defined(_WIN32)
/* Accepted sockets go to kv_park_socket instead of straight to the worker
 * queue (third_party/CMakeLists.txt makes this copy of civetweb.c). */
struct mg_context;
struct socket;
static void kv_park_socket(struct mg_context *ctx, const struct socket *so);
#include "civetweb_parked.c"
#else
#include "civetweb.c"
#endif

/* Closes the connection once the reply that was written has been sent,
 * instead of waiting for another request on it. */
void kv_mark_close(struct mg_connection *conn)
{
	if (conn != NULL) {
		conn->must_close = 1;
	}
}

#if defined(_WIN32)
/* Parking. civetweb serves a connection on a worker of a fixed pool and the
 * worker waits for the request; a connection that sends nothing, or one
 * left open without a reply, would hold its worker for the whole idle
 * limit, and a few hundred of them stopped every other client. Such
 * connections wait here instead, all of them polled by one thread per
 * server, and go to the worker queue once they have bytes to read (or were
 * closed); after the idle limit they are closed. */

#define KV_PARK_MAX 8192

struct kv_parked {
	struct socket so;
	uint64_t deadline_ms;
};

struct kv_parking {
	struct mg_context *ctx;
	pthread_mutex_t lock;
	struct kv_parked *items; /* guarded by lock */
	int count;
	int stop;
	SOCKET wake; /* UDP on 127.0.0.1, sends to itself to end a poll early */
	struct sockaddr_in wake_addr;
	pthread_t thread;
	int running;
};

static SRWLOCK kv_parkings_lock = SRWLOCK_INIT;
static struct kv_parking *kv_parkings[4];
static unsigned kv_idle_ms = 60000;

void kv_set_idle_limit_ms(unsigned ms)
{
	kv_idle_ms = ms;
}

static uint64_t kv_now_ms(void)
{
	return (uint64_t)GetTickCount64();
}

static void kv_wake(struct kv_parking *p)
{
	char b = 0;
	sendto(p->wake, &b, 1, 0, (struct sockaddr *)&p->wake_addr, sizeof p->wake_addr);
}

static unsigned __stdcall kv_parking_thread(void *arg)
{
	struct kv_parking *p = (struct kv_parking *)arg;
	WSAPOLLFD *fds = NULL;
	struct kv_parked *seen = NULL;
	int capacity = 0;
	/* civetweb's condition variables on Windows wait on an event of the
	 * waiting thread, found through this thread-local record (as civetweb's
	 * own threads set it up): the hand-over waits on one when all workers
	 * are busy. */
	struct mg_workerTLS tls;
	memset(&tls, 0, sizeof tls);
	tls.pthread_cond_helper_mutex = CreateEvent(NULL, FALSE, FALSE, NULL);
	tls.is_master = -2; /* civetweb's mark of a thread of its user */
	pthread_setspecific(sTlsKey, &tls);
	for (;;) {
		int n, i, ready = 0;
		uint64_t now;
		pthread_mutex_lock(&p->lock);
		if (p->stop) {
			for (i = 0; i < p->count; i++) closesocket(p->items[i].so.sock);
			p->count = 0;
			pthread_mutex_unlock(&p->lock);
			break;
		}
		n = p->count;
		if (n + 1 > capacity) {
			capacity = n + 64;
			fds = (WSAPOLLFD *)mg_realloc(fds, sizeof *fds * (size_t)capacity);
			seen = (struct kv_parked *)mg_realloc(seen, sizeof *seen * (size_t)capacity);
		}
		memcpy(seen, p->items, sizeof *seen * (size_t)n);
		pthread_mutex_unlock(&p->lock);

		fds[0].fd = p->wake;
		fds[0].events = POLLRDNORM;
		fds[0].revents = 0;
		for (i = 0; i < n; i++) {
			fds[i + 1].fd = seen[i].so.sock;
			fds[i + 1].events = POLLRDNORM;
			fds[i + 1].revents = 0;
		}
		WSAPoll(fds, (ULONG)(n + 1), 1000);
		if (fds[0].revents) {
			char drain[64];
			while (recv(p->wake, drain, sizeof drain, 0) > 0) {
			}
		}

		/* Sockets that can be read (a request, or the client's close) leave
		 * the list, as do those past their idle limit. */
		now = kv_now_ms();
		pthread_mutex_lock(&p->lock);
		for (i = 0; i < n; i++) {
			int k;
			int go = fds[i + 1].revents != 0;
			int expired = now >= seen[i].deadline_ms;
			if (!go && !expired) continue;
			for (k = 0; k < p->count; k++) {
				if (p->items[k].so.sock == seen[i].so.sock) {
					p->items[k] = p->items[--p->count];
					break;
				}
			}
			if (go) {
				seen[ready++] = seen[i];
			} else {
				closesocket(seen[i].so.sock);
			}
		}
		pthread_mutex_unlock(&p->lock);
		/* May wait for a free worker; the stop wakes it (kv_exit_context). */
		for (i = 0; i < ready; i++) produce_socket(p->ctx, &seen[i].so);
	}
	mg_free(fds);
	mg_free(seen);
	CloseHandle(tls.pthread_cond_helper_mutex);
	return 0;
}

static struct kv_parking *kv_parking_of(struct mg_context *ctx, int create)
{
	struct kv_parking *found = NULL;
	int i;
	AcquireSRWLockExclusive(&kv_parkings_lock);
	for (i = 0; i < 4 && found == NULL; i++) {
		if (kv_parkings[i] != NULL && kv_parkings[i]->ctx == ctx) found = kv_parkings[i];
	}
	for (i = 0; i < 4 && found == NULL && create; i++) {
		if (kv_parkings[i] == NULL) {
			struct kv_parking *p = (struct kv_parking *)mg_calloc(1, sizeof *p);
			int len = sizeof p->wake_addr;
			u_long nonblocking = 1;
			if (p == NULL) break;
			p->ctx = ctx;
			pthread_mutex_init(&p->lock, NULL);
			p->wake = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
			p->wake_addr.sin_family = AF_INET;
			p->wake_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			if (p->wake == INVALID_SOCKET
			    || bind(p->wake, (struct sockaddr *)&p->wake_addr, sizeof p->wake_addr) != 0
			    || getsockname(p->wake, (struct sockaddr *)&p->wake_addr, &len) != 0) {
				if (p->wake != INVALID_SOCKET) closesocket(p->wake);
				mg_free(p);
				break;
			}
			ioctlsocket(p->wake, FIONBIO, &nonblocking);
			p->thread = (pthread_t)_beginthreadex(NULL, 0, kv_parking_thread, p, 0, NULL);
			p->running = p->thread != 0;
			kv_parkings[i] = p;
			found = p;
		}
	}
	ReleaseSRWLockExclusive(&kv_parkings_lock);
	return found;
}

/* Queues an accepted socket, or parks it until it has bytes to read. */
static void kv_park_socket(struct mg_context *ctx, const struct socket *so)
{
	struct kv_parking *p = kv_parking_of(ctx, 1);
	int parked = 0;
	if (p != NULL && p->running) {
		pthread_mutex_lock(&p->lock);
		if (!p->stop && p->count < KV_PARK_MAX) {
			struct kv_parked *grown =
			    (struct kv_parked *)mg_realloc(p->items, sizeof *grown * (size_t)(p->count + 1));
			if (grown != NULL) {
				p->items = grown;
				p->items[p->count].so = *so;
				p->items[p->count].deadline_ms = kv_now_ms() + kv_idle_ms;
				p->count++;
				parked = 1;
			}
		}
		pthread_mutex_unlock(&p->lock);
	}
	if (parked) {
		kv_wake(p);
	} else {
		produce_socket(ctx, so);
	}
}

int kv_park_connection(struct mg_connection *conn)
{
	struct socket so;
	if (conn == NULL || conn->client.is_ssl || !should_keep_alive(conn) || conn->content_len < 0
	    || conn->consumed_content != conn->content_len
	    || conn->data_len != conn->request_len + conn->content_len) {
		return 0; /* TLS state, a closing client or bytes already read stay with the worker */
	}
	so = conn->client;
	conn->client.sock = INVALID_SOCKET; /* the worker ends without closing it */
	conn->must_close = 1;
	kv_park_socket(conn->phys_ctx, &so);
	return 1;
}

/* civetweb's exit_context callback: every thread of the server has ended. */
void kv_exit_context(const struct mg_context *ctx)
{
	struct kv_parking *p = kv_parking_of((struct mg_context *)ctx, 0);
	int i;
	if (p == NULL) return;
	pthread_mutex_lock(&p->lock);
	p->stop = 1;
	pthread_mutex_unlock(&p->lock);
	/* A hand-over waiting for a free worker returns once the stop is seen. */
	pthread_mutex_lock(&((struct mg_context *)ctx)->thread_mutex);
	pthread_cond_broadcast(&((struct mg_context *)ctx)->sq_empty);
	pthread_mutex_unlock(&((struct mg_context *)ctx)->thread_mutex);
	kv_wake(p);
	if (p->running) {
		WaitForSingleObject((HANDLE)p->thread, INFINITE);
		CloseHandle((HANDLE)p->thread);
	}
	closesocket(p->wake);
	AcquireSRWLockExclusive(&kv_parkings_lock);
	for (i = 0; i < 4; i++) {
		if (kv_parkings[i] == p) kv_parkings[i] = NULL;
	}
	ReleaseSRWLockExclusive(&kv_parkings_lock);
	pthread_mutex_destroy(&p->lock);
	mg_free(p->items);
	mg_free(p);
}
#endif

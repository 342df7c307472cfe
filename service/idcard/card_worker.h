// The identity-card reader's state and its read worker: a read request is
// handed to one worker thread, which reads the card and writes the reply on
// the waiting request's connection. StartCardReader and StopCardReader own
// the thread and the reader; the state object lives as long as the process,
// so a handler that a stop releases never waits on a destroyed object.
#pragma once

#include <mutex>
#include <thread>

#include "auto_reset_event.h"
#include "card_read.h"
#include "card_record.h"
#include "http_types.h"
#include "platform.h"
#include "route_common.h"

struct CardReader {
    RouteGate route;                    // one request at a time; its lock also guards:
    HttpConnection* pending = nullptr;  //   the connection of the request being served
    bool running = false;               //   between start and stop
    AutoResetEvent readRequest;         // handler -> worker: read now
    AutoResetEvent readDone;            // worker -> handler: reply written (or stopped)
    std::thread thread;
    CardReadState read;
    IdCardInfo card{};  // cleared before every read
};

CardReader& TheCardReader();

// Binds the SDK, opens the reader and starts the worker; the platform is
// installed for the whole service first.
void StartCardReaderOn(const ServicePlatform& platform);
// The same with the platform already installed (SetServicePlatform).
void StartCardReader();
// Tells a read under way to end now (its reply still goes out) and refuses
// new reads; the worker keeps running until StopCardReader.
void ReleaseCardReads();
// Ends the worker, releases any handler that waits for it, closes the
// reader and unbinds the SDK.
void StopCardReader();

// Hands one read to the worker and returns once its reply is written on
// `conn`. False, with nothing written, when the reader is not running.
bool ReadOnWorker(CardReader& reader, HttpConnection* conn);

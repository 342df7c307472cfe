/*
 * Runs the single card-read worker. The handler sets readRequest and blocks on readDone. The
 * worker clears the card, reads, writes the reply on the pending connection and then sets
 * readDone. Start resets both events and the stop flag before launching the thread. Stop sets the
 * flag, wakes the worker, joins it, releases any waiting handler, closes the reader and unbinds
 * the SDK. The route lock guards running and pending between threads.
 */
#include "card_worker.h"

#include <chrono>
#include <cstdlib>

#include "card_codes.h"
#include "card_reply.h"
#include "reader_module.h"
#include "reply.h"

namespace {

// Sets how long the worker waits before it re-checks the stop flag.
const auto kWorkerPoll = std::chrono::milliseconds(50);

void ClearCard(IdCardInfo& card) {
    // The photo buffer is freed before the record is zeroed, and free of a null pointer does
    // nothing.
    std::free(card.Base64Photo);
    card = IdCardInfo{};
}

HttpConnection* PendingConnection(CardReader& reader) {
    std::lock_guard<std::mutex> hold(reader.route.lock);
    return reader.pending;
}

void CardReadWorker(CardReader* reader) {
    CardReadState& state = reader->read;
    while (!state.stopRequested.load()) {
        if (!reader->readRequest.WaitFor(kWorkerPoll)) continue;
        if (state.stopRequested.load()) {
            // A woken worker that finds a stop pending still sets readDone, so a handler waiting
            // in ReadOnWorker is not left blocked.
            reader->readDone.Set();  // no read, no reply; its handler leaves at once
            break;
        }

        ClearCard(reader->card);
        const int code = ReadCardWithTimeout(state, &reader->card);
        // Pending is read only after the read and under the lock; it is null when a stop has
        // already cleared it.
        HttpConnection* conn = PendingConnection(*reader);
        if (code != CardRet::Ok) {
            if (conn != nullptr) SendErrorReply(conn, code, 1, kTextReadIdCard);
        } else {
            // A fingerprint failure is ignored, and the feature fields stay empty in the reply.
            ReadCardFingerData(reader->card.fp_feature1, reader->card.fp_feature2);
            if (conn != nullptr) {
                const ServicePlatform* platform = GetServicePlatform();
                SendCardInfoReply(conn, reader->card, platform != nullptr ? platform->ansiToUtf16 : nullptr);
            }
            // The photo is freed and its pointer set to null after the reply, so the next
            // ClearCard does not free it again.
            std::free(reader->card.Base64Photo);
            reader->card.Base64Photo = nullptr;
        }
        reader->readDone.Set();
    }
}

}  // namespace

CardReader& TheCardReader() {
    // A function-local static, created on first call and kept until the process exits.
    static CardReader reader;
    return reader;
}

bool ReadOnWorker(CardReader& reader, HttpConnection* conn) {
    {
        std::lock_guard<std::mutex> hold(reader.route.lock);
        // Checked under the lock, so once ReleaseCardReads has run, no new read is handed over.
        if (!reader.running) return false;
    }
    reader.readRequest.Set();
    reader.readDone.Wait();  // the worker has written the reply (or the reader stopped)
    return true;
}

void StartCardReaderOn(const ServicePlatform& platform) {
    SetServicePlatform(&platform);
    StartCardReader();
}

void StartCardReader() {
    CardReader& reader = TheCardReader();
    LoadReaderModule();
    OpenReader();
    // Both events are reset so that signals left from an earlier stop neither start a read nor
    // release a handler.
    reader.readRequest.Reset();
    reader.readDone.Reset();
    reader.read.stopRequested.store(false);
    {
        std::lock_guard<std::mutex> hold(reader.route.lock);
        reader.running = true;
    }
    reader.thread = std::thread(CardReadWorker, &reader);
    ClearCard(reader.card);
}

void ReleaseCardReads() {
    CardReader& reader = TheCardReader();
    {
        std::lock_guard<std::mutex> hold(reader.route.lock);
        reader.running = false;
    }
    reader.read.stopRequested.store(true);
    // Waking the worker here makes it exit now instead of at its next 50 ms poll.
    reader.readRequest.Set();
}

void StopCardReader() {
    CardReader& reader = TheCardReader();
    ReleaseCardReads();
    // The worker is joined before the waiting handler is released: a read
    // under way ends at once and writes its reply while the handler (and so
    // its connection) still exists.
    if (reader.thread.joinable()) reader.thread.join();
    // Releases a handler that set readRequest after the worker had already exited.
    reader.readDone.Set();
    CloseReader();
    UnloadReaderModule();
    std::lock_guard<std::mutex> hold(reader.route.lock);
    // Cleared under the route lock, so a handler that is still serving sees null.
    reader.pending = nullptr;
}

// The identity-card read sequence over the bound reader SDK (reader_module.h):
// a read with its time limit, one attempt, the security module id, the card
// images and the card's fingerprint data. Results are CardRet codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "card_record.h"
#include "termb.h"

// What the read sequence shares with the route's handler and worker.
struct CardReadState {
    std::atomic<bool> stopRequested{false};  // a stop ends a read under way early
    std::atomic<bool> repeatRead{false};     // REPEAT=1: go on when Authenticate fails
    std::atomic<int32_t> timeoutMs{-1};      // 0 or below: the default 4000 ms
    // 1 when the last attempt that reached the photo step exported the image.
    std::atomic<int> imageExported[kCardImageCount]{};
};

// One read request: attempts until a card is read, the time limit passes
// or a stop comes. `card` was cleared by the caller.
int ReadCardWithTimeout(CardReadState& state, IdCardInfo* card);
// One attempt into `card`.
int ReadCardOnce(CardReadState& state, IdCardInfo* card);
int ReadSamId(std::string* id);
int GetCardImageBase64(const CardReadState& state, int variant, std::string* text);
// `feature1` and `feature2` hold kFeatureTextSize bytes each.
int ReadCardFingerData(char* feature1, char* feature2);

// Splits card fingerprint data (base64) into the base64 texts of its first
// two 512-byte features. 0 when at least one feature was there.
int SplitCardFingerData(const char* base64, char* feature1, char* feature2);

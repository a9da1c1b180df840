#pragma once
// One whole reply fetched by address: a fresh session, the address opened, the reply
// read in 4096-byte chunks, both handles closed before returning.

#include <cstddef>
#include <string>

namespace web {

// No picture or layout document comes near this; a reply past it is treated as failed
// so that a broken or hostile server cannot fill the game's memory.
constexpr std::size_t kMaxReplyBytes = 16u * 1024u * 1024u;

enum class FetchStatus {
    Ok,         // body holds every byte read (possibly none)
    NoSession,  // the session could not be opened
    NoAddress,  // the address could not be opened
    TooLarge,   // the reply went past kMaxReplyBytes; body is empty
};

struct FetchResult {
    FetchStatus status = FetchStatus::Ok;
    std::string body;
};

// Any thread; blocks until the reply is complete or the transfer fails.
FetchResult FetchReply(const std::string& url);

}  // namespace web

#pragma once
// The body of one scheme response as WebKitGTK reads it: a GInputStream fed on the main context, whose reads wait
// for the next piece, end at the finish and fail with the failure. Each piece read to its end is signalled as
// taken; a reader that closes the stream or cancels a read before it read everything up to the finish or the
// failure is signalled gone, and later pieces are dropped.
#include "platform/UrlSchemeTask.h"

#include <cstddef>
#include <string_view>

typedef struct _GInputStream GInputStream;

namespace qiro {

// The most a read answers. WebKit hands each read on to the page's process as one message, and a message larger
// than 4 KiB goes through a shared memory region made, mapped and unmapped for it on both sides; a read that fits
// one message with its header goes through the socket and costs less than half as much (an 18 MB image reached
// the page in 250 ms in place of 550).
inline constexpr std::size_t kBodyStreamLargestRead = 4096 - 128;

// A new stream; its owner holds the one reference.
GInputStream* bodyStreamNew();
// Replaces the reader's signals (empty ones stop them).
void bodyStreamObserve(GInputStream* stream, UrlSchemeTask::ReaderSignals signals);
// Appends a piece; dropped once the stream has ended, failed or lost its reader.
void bodyStreamAppend(GInputStream* stream, std::string_view data);
// Whether the reader read everything up to the finish or the failure without leaving first (also from the notice
// of a weak reference while the stream is let go).
bool bodyStreamReadToEnd(GInputStream* stream);
// Reads end after the pieces appended so far.
void bodyStreamFinish(GInputStream* stream);
// Reads fail with the message after the pieces appended so far, unless the stream has already ended.
void bodyStreamFail(GInputStream* stream, const char* message);

}  // namespace qiro

#include "platform/desktop/DesktopBodyStream.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace qiro;

namespace {

struct ReadResult {
    bool done = false;
    gssize count = 0;
    GError* error = nullptr;
    ~ReadResult() {
        if (error) g_error_free(error);
    }
};

// Starts an asynchronous read as WebKit does; its answer lands in `result` on a later turn of the main context.
void startRead(GInputStream* stream, std::vector<char>& buffer, ReadResult& result, GCancellable* cancellable = nullptr) {
    g_input_stream_read_async(
        stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancellable,
        [](GObject* source, GAsyncResult* answer, gpointer data) {
            auto* r = static_cast<ReadResult*>(data);
            r->count = g_input_stream_read_finish(G_INPUT_STREAM(source), answer, &r->error);
            r->done = true;
        },
        &result);
}

void turnUntil(const bool& done) {
    for (int i = 0; i < 1000 && !done; ++i) g_main_context_iteration(nullptr, TRUE);
}

void turnIdle() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

std::string patterned(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
    return s;
}

}  // namespace

// WebKit asks 8 KiB a read; each answer must fit one inline message to the page's process, or the transfer takes
// twice as long. The pieces come back whole and in order, each signalled taken once read to its end.
TEST(DesktopBodyStream, AnswersReadsOfAtMostOneMessageAndKeepsThePiecesInOrder) {
    GInputStream* stream = bodyStreamNew();
    int taken = 0;
    bodyStreamObserve(stream, {[&] { ++taken; }, nullptr});
    const std::vector<std::string> pieces{patterned(100000, 1), patterned(10, 2), patterned(kBodyStreamLargestRead, 3)};
    for (const auto& piece : pieces) bodyStreamAppend(stream, piece);
    bodyStreamFinish(stream);

    std::string received;
    std::vector<char> buffer(64 * 1024);
    gssize largest = 0;
    for (;;) {
        ReadResult r;
        startRead(stream, buffer, r);
        turnUntil(r.done);
        ASSERT_TRUE(r.done);
        ASSERT_EQ(r.error, nullptr);
        if (r.count == 0) break;
        largest = std::max(largest, r.count);
        received.append(buffer.data(), static_cast<size_t>(r.count));
    }
    EXPECT_EQ(largest, static_cast<gssize>(kBodyStreamLargestRead));
    EXPECT_EQ(received, pieces[0] + pieces[1] + pieces[2]);
    EXPECT_EQ(taken, 3);
    g_object_unref(stream);
}

// A read waiting for data is answered when a piece arrives, and the failure comes after the pieces before it.
TEST(DesktopBodyStream, AWaitingReadTakesTheNextPieceThenTheFailure) {
    GInputStream* stream = bodyStreamNew();
    std::vector<char> buffer(8192);
    ReadResult first;
    startRead(stream, buffer, first);
    turnIdle();
    EXPECT_FALSE(first.done);
    bodyStreamAppend(stream, "abc");
    turnUntil(first.done);
    EXPECT_EQ(first.count, 3);
    EXPECT_EQ(std::string(buffer.data(), 3), "abc");

    bodyStreamAppend(stream, "de");
    bodyStreamFail(stream, "the file went away");
    bodyStreamFinish(stream);  // a finish after the failure changes nothing
    ReadResult second;
    startRead(stream, buffer, second);
    turnUntil(second.done);
    EXPECT_EQ(second.count, 2);
    ReadResult third;
    startRead(stream, buffer, third);
    turnUntil(third.done);
    EXPECT_EQ(third.count, -1);
    ASSERT_NE(third.error, nullptr);
    EXPECT_STREQ(third.error->message, "the file went away");
    g_object_unref(stream);
}

// A cancelled read means the reader left: it is signalled once and later pieces are dropped.
TEST(DesktopBodyStream, ACancelledReadIsTheReaderLeaving) {
    GInputStream* stream = bodyStreamNew();
    int left = 0;
    bodyStreamObserve(stream, {nullptr, [&] { ++left; }});
    GCancellable* cancellable = g_cancellable_new();
    std::vector<char> buffer(8192);
    ReadResult r;
    startRead(stream, buffer, r, cancellable);
    turnIdle();
    g_cancellable_cancel(cancellable);
    turnUntil(r.done);
    EXPECT_EQ(r.count, -1);
    ASSERT_NE(r.error, nullptr);
    EXPECT_TRUE(g_error_matches(r.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    EXPECT_EQ(left, 1);

    bodyStreamAppend(stream, "late");
    GError* error = nullptr;
    EXPECT_EQ(g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &error), 0);
    EXPECT_EQ(error, nullptr);
    g_input_stream_close(stream, nullptr, nullptr);
    EXPECT_EQ(left, 1);
    g_object_unref(cancellable);
    g_object_unref(stream);
}

// A reader that closes or lets go of a stream it read up to the finish or the failure did not leave: the pieces it
// read still count as its own (the page's process takes them in later). One that closes it earlier, or lets go of
// it unclosed, did leave.
TEST(DesktopBodyStream, ClosingAfterTheEndIsNoLeaving) {
    struct Case {
        const char* name;
        bool fail;        // the body ends with a failure rather than a finish
        bool readAll;     // the reader reads everything before it goes
        bool closeFirst;  // it closes the stream (else only lets go of it)
        bool expectLeft;
    };
    const Case cases[] = {
        {"finished, read whole, closed", false, true, true, false},
        {"finished, read whole, let go", false, true, false, false},
        {"failed, read to the failure, closed", true, true, true, false},
        {"finished, a piece unread, closed", false, false, true, true},
        {"finished, a piece unread, let go", false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GInputStream* stream = bodyStreamNew();
        int left = 0;
        bodyStreamObserve(stream, {nullptr, [&] { ++left; }});
        bool readToEndAtRelease = false;
        g_object_weak_ref(
            G_OBJECT(stream),
            [](gpointer data, GObject* released) {
                *static_cast<bool*>(data) = bodyStreamReadToEnd(G_INPUT_STREAM(released));
            },
            &readToEndAtRelease);
        bodyStreamAppend(stream, "abc");
        bodyStreamAppend(stream, "def");
        if (c.fail) {
            bodyStreamFail(stream, "the file went away");
        } else {
            bodyStreamFinish(stream);
        }
        std::vector<char> buffer(c.readAll ? 8192 : 3);
        for (int i = 0; i < (c.readAll ? 3 : 1); ++i) {
            ReadResult r;
            startRead(stream, buffer, r);
            turnUntil(r.done);
            ASSERT_TRUE(r.done);
        }
        EXPECT_EQ(bodyStreamReadToEnd(stream), c.readAll);
        if (c.closeFirst) g_input_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
        EXPECT_EQ(left, c.expectLeft ? 1 : 0);
        EXPECT_EQ(readToEndAtRelease, !c.expectLeft);
    }
}

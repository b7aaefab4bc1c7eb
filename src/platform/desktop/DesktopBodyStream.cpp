#include "platform/desktop/DesktopBodyStream.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

namespace qiro {

namespace {

struct PieceStreamState {
    std::deque<std::string> pieces;
    size_t offset = 0;  // into pieces.front()
    bool finished = false;
    GError* failure = nullptr;
    // The reader closed the stream or cancelled a read: later pieces are dropped. Before it had read everything up
    // to the end or the failure, that is the reader leaving.
    bool abandoned = false;
    bool left = false;
    // The handler's signals: a piece read to its end, the reader gone.
    UrlSchemeTask::ReaderSignals signals;
    GTask* pendingRead = nullptr;
    void* pendingBuffer = nullptr;
    gsize pendingCount = 0;
    gulong cancelHandler = 0;
    GCancellable* pendingCancellable = nullptr;
};

struct PieceStream {
    GInputStream parent;
    PieceStreamState* state;
};
struct PieceStreamClass {
    GInputStreamClass parent;
};

G_DEFINE_TYPE(PieceStream, piece_stream, G_TYPE_INPUT_STREAM)

// Copies what is available into the buffer, at most kBodyStreamLargestRead; 0 only at the end.
gssize takeAvailable(PieceStreamState* s, void* buffer, gsize count) {
    count = std::min<gsize>(count, kBodyStreamLargestRead);
    gsize copied = 0;
    while (copied < count && !s->pieces.empty()) {
        std::string& front = s->pieces.front();
        const gsize n = std::min<gsize>(count - copied, front.size() - s->offset);
        std::memcpy(static_cast<char*>(buffer) + copied, front.data() + s->offset, n);
        copied += n;
        s->offset += n;
        if (s->offset == front.size()) {
            s->pieces.pop_front();
            s->offset = 0;
            if (s->signals.pieceTaken) s->signals.pieceTaken();
        }
    }
    return static_cast<gssize>(copied);
}

bool readable(const PieceStreamState* s) { return !s->pieces.empty() || s->finished || s->failure || s->abandoned; }

void clearPending(PieceStreamState* s) {
    if (s->pendingCancellable) {
        // Disconnecting from inside the cancel handler would deadlock; the handler clears the id first.
        if (s->cancelHandler) g_cancellable_disconnect(s->pendingCancellable, s->cancelHandler);
        g_object_unref(s->pendingCancellable);
    }
    s->pendingCancellable = nullptr;
    s->cancelHandler = 0;
    s->pendingRead = nullptr;
    s->pendingBuffer = nullptr;
    s->pendingCount = 0;
}

// Answers the waiting read when the stream has something to say.
void answerPending(PieceStreamState* s) {
    if (!s->pendingRead || !readable(s)) return;
    GTask* task = s->pendingRead;
    void* buffer = s->pendingBuffer;
    const gsize count = s->pendingCount;
    clearPending(s);
    if (s->abandoned) {
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "the read was abandoned");
    } else if (!s->pieces.empty() || !s->failure) {
        g_task_return_int(task, takeAvailable(s, buffer, count));
    } else {
        g_task_return_error(task, g_error_copy(s->failure));
    }
    g_object_unref(task);
}

void abandon(PieceStreamState* s) {
    // A stream read up to its end is closed (or let go) by its reader as a matter of course: nobody left.
    const bool leaving = !s->abandoned && !((s->finished || s->failure) && s->pieces.empty());
    s->abandoned = true;
    s->left = s->left || leaving;
    s->pieces.clear();
    s->offset = 0;
    answerPending(s);
    if (leaving && s->signals.readerLeft) s->signals.readerLeft();
}

void piece_stream_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                             GAsyncReadyCallback callback, gpointer data) {
    auto* s = reinterpret_cast<PieceStream*>(stream)->state;
    GTask* task = g_task_new(stream, cancellable, callback, data);
    if (g_task_return_error_if_cancelled(task)) {
        // Cancelled between two reads: the reader left all the same.
        g_object_unref(task);
        abandon(s);
        return;
    }
    s->pendingRead = task;
    s->pendingBuffer = buffer;
    s->pendingCount = count;
    if (cancellable) {
        s->pendingCancellable = G_CANCELLABLE(g_object_ref(cancellable));
        s->cancelHandler = g_cancellable_connect(cancellable, G_CALLBACK(+[](GCancellable*, gpointer self) {
                                                     auto* st = static_cast<PieceStreamState*>(self);
                                                     st->cancelHandler = 0;
                                                     abandon(st);
                                                 }),
                                                 s, nullptr);
    }
    answerPending(s);
}

gssize piece_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
}

// A synchronous read takes what has arrived; with nothing yet it would wait for the main context it runs on.
gssize piece_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    auto* s = reinterpret_cast<PieceStream*>(stream)->state;
    if (!s->pieces.empty()) return takeAvailable(s, buffer, count);
    if (s->failure) {
        *error = g_error_copy(s->failure);
        return -1;
    }
    if (s->finished || s->abandoned) return 0;
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "no data yet");
    return -1;
}

gboolean piece_stream_close(GInputStream* stream, GCancellable*, GError**) {
    abandon(reinterpret_cast<PieceStream*>(stream)->state);
    return TRUE;
}

// Closing on the main context, never on a worker thread (GIO's default close_async runs close_fn in a thread).
void piece_stream_close_async(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                              gpointer data) {
    abandon(reinterpret_cast<PieceStream*>(stream)->state);
    GTask* task = g_task_new(stream, cancellable, callback, data);
    g_task_return_boolean(task, TRUE);
    g_object_unref(task);
}

gboolean piece_stream_close_finish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_boolean(G_TASK(result), error);
}

void piece_stream_finalize(GObject* object) {
    auto* s = reinterpret_cast<PieceStream*>(object)->state;
    if (s->pendingRead) abandon(s);
    if (s->failure) g_error_free(s->failure);
    delete s;
    G_OBJECT_CLASS(piece_stream_parent_class)->finalize(object);
}

void piece_stream_class_init(PieceStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = piece_stream_finalize;
    auto* input = G_INPUT_STREAM_CLASS(klass);
    input->read_fn = piece_stream_read;
    input->read_async = piece_stream_read_async;
    input->read_finish = piece_stream_read_finish;
    input->close_fn = piece_stream_close;
    input->close_async = piece_stream_close_async;
    input->close_finish = piece_stream_close_finish;
}

void piece_stream_init(PieceStream* stream) { stream->state = new PieceStreamState(); }

PieceStreamState* stateOf(GInputStream* stream) { return reinterpret_cast<PieceStream*>(stream)->state; }

}  // namespace

GInputStream* bodyStreamNew() { return G_INPUT_STREAM(g_object_new(piece_stream_get_type(), nullptr)); }

void bodyStreamObserve(GInputStream* stream, UrlSchemeTask::ReaderSignals signals) {
    stateOf(stream)->signals = std::move(signals);
}

void bodyStreamAppend(GInputStream* stream, std::string_view data) {
    auto* s = stateOf(stream);
    if (data.empty() || s->abandoned || s->finished || s->failure) return;
    s->pieces.emplace_back(data);
    answerPending(s);
}

bool bodyStreamReadToEnd(GInputStream* stream) {
    const auto* s = stateOf(stream);
    return !s->left && (s->finished || s->failure) && s->pieces.empty();
}

void bodyStreamFinish(GInputStream* stream) {
    auto* s = stateOf(stream);
    s->finished = true;
    answerPending(s);
}

void bodyStreamFail(GInputStream* stream, const char* message) {
    auto* s = stateOf(stream);
    if (s->finished || s->failure) return;
    g_set_error_literal(&s->failure, G_IO_ERROR, G_IO_ERROR_FAILED, message);
    answerPending(s);
}

}  // namespace qiro

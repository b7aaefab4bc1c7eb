#include "platform/desktop/GlibDescriptorWatcher.h"

#include "core/TaskFailure.h"

#include <glib-unix.h>
#include <glib.h>

namespace qiro {

namespace {

class GlibWatch final : public DescriptorWatcher::Watch {
public:
    explicit GlibWatch(GSource* source) : source_(source) {}
    // Destroying a source is safe from any thread; once destroyed it is never dispatched again.
    ~GlibWatch() override {
        g_source_destroy(source_);
        g_source_unref(source_);
    }

private:
    GSource* source_;
};

}  // namespace

std::unique_ptr<DescriptorWatcher::Watch> GlibDescriptorWatcher::watchOnce(int fd, Task onReadable) {
    GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_name(source, "qiro descriptor watch");
    GUnixFDSourceFunc ready = [](int, GIOCondition, gpointer data) -> gboolean {
        runReportingFailure("descriptor watch", *static_cast<Task*>(data));
        return G_SOURCE_REMOVE;
    };
    // A unix fd source calls its callback as a GUnixFDSourceFunc; GLib's API takes it as a plain GSourceFunc.
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(ready)),
                          new Task(std::move(onReadable)), [](gpointer data) { delete static_cast<Task*>(data); });
    // Attaching is safe from any thread and wakes the context.
    g_source_attach(source, nullptr);
    return std::make_unique<GlibWatch>(source);
}

}  // namespace qiro

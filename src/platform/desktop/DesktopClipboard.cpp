#include "platform/desktop/DesktopClipboard.h"

#include "platform/Image.h"

#include <gtk/gtk.h>

#include <array>
#include <string_view>

namespace qiro {

namespace {

// Image types asked for when no PNG is offered, in order of preference; the codec decodes each of them.
constexpr std::array<const char*, 4> kOtherImageTargets = {"image/jpeg", "image/webp", "image/gif", "image/bmp"};

// The local paths of a text/uri-list: one address per line, "#" lines are comments, other schemes are skipped.
std::vector<std::string> localPathsOfUriList(std::string_view list) {
    std::vector<std::string> paths;
    while (!list.empty()) {
        const size_t end = list.find('\n');
        std::string line(list.substr(0, end));
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (gchar* path = g_filename_from_uri(line.c_str(), nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    return paths;
}

}  // namespace

struct DesktopClipboard::State {
    ::GtkClipboard* clipboard = nullptr;
    int64_t changeCount = 0;
    // What the clipboard holds as far as this process knows: the image's encoded bytes, the file paths.
    std::shared_ptr<const std::string> imageBytes;
    std::vector<std::string> paths;
    // The write of ours the clipboard still serves (0: another client owns it), and the last write's number.
    uint64_t ownedWrite = 0;
    uint64_t writes = 0;
    bool replacingOwnWrite = false;
    // Bumped whenever the contents change; a fetch started under an older value is dropped.
    uint64_t generation = 0;

    void fetch(const std::shared_ptr<State>& self);
};

namespace {

// One write of ours, served until GTK clears it.
struct ServedContent {
    std::weak_ptr<DesktopClipboard::State> state;
    uint64_t write = 0;
    bool isText = false;
    std::shared_ptr<const std::string> bytes;
};

void serveContent(::GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    const auto* content = static_cast<ServedContent*>(data);
    const auto& bytes = *content->bytes;
    if (content->isText) {
        gtk_selection_data_set_text(selection, bytes.data(), static_cast<gint>(bytes.size()));
    } else {
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                               reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
    }
}

// Called when another client takes the clipboard, or when a newer write of ours replaces this one.
void clearContent(::GtkClipboard*, gpointer data) {
    std::unique_ptr<ServedContent> content(static_cast<ServedContent*>(data));
    auto state = content->state.lock();
    if (!state || state->ownedWrite != content->write) return;
    state->ownedWrite = 0;
    if (state->replacingOwnWrite) return;
    // Lost to another client: learn what it holds now.
    ++state->changeCount;
    state->fetch(state);
}

// One asynchronous read of the clipboard's contents: the targets, then the image and the file list it offers.
struct Fetch {
    std::weak_ptr<DesktopClipboard::State> state;
    uint64_t generation = 0;
    int outstanding = 0;
    std::shared_ptr<const std::string> imageBytes;
    std::vector<std::string> paths;

    // The live state when this fetch is still current, else null.
    std::shared_ptr<DesktopClipboard::State> current() const {
        auto s = state.lock();
        return s && s->generation == generation ? s : nullptr;
    }
    // Publishes what was received once every reply is in; true when this was the last one.
    bool replyDone() {
        if (--outstanding > 0) return false;
        if (auto s = current()) {
            s->imageBytes = std::move(imageBytes);
            s->paths = std::move(paths);
            ++s->changeCount;
        }
        return true;
    }
};

void receivedImage(::GtkClipboard*, GtkSelectionData* selection, gpointer data) {
    auto* fetch = static_cast<Fetch*>(data);
    gint length = 0;
    const guchar* bytes = selection ? gtk_selection_data_get_data_with_length(selection, &length) : nullptr;
    if (bytes && length > 0)
        fetch->imageBytes =
            std::make_shared<const std::string>(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    if (fetch->replyDone()) delete fetch;
}

void receivedUriList(::GtkClipboard*, GtkSelectionData* selection, gpointer data) {
    auto* fetch = static_cast<Fetch*>(data);
    gint length = 0;
    const guchar* bytes = selection ? gtk_selection_data_get_data_with_length(selection, &length) : nullptr;
    if (bytes && length > 0)
        fetch->paths = localPathsOfUriList({reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)});
    if (fetch->replyDone()) delete fetch;
}

void receivedTargets(::GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer data) {
    auto* fetch = static_cast<Fetch*>(data);
    if (!fetch->current()) {
        delete fetch;
        return;
    }
    GdkAtom image = GDK_NONE;
    GdkAtom uriList = GDK_NONE;
    const GdkAtom png = gdk_atom_intern_static_string("image/png");
    const GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
    for (gint i = 0; atoms && i < count; ++i) {
        if (atoms[i] == png) image = png;
        if (atoms[i] == uris) uriList = uris;
    }
    for (const char* name : kOtherImageTargets) {
        const GdkAtom other = gdk_atom_intern_static_string(name);
        for (gint i = 0; image == GDK_NONE && atoms && i < count; ++i)
            if (atoms[i] == other) image = other;
    }
    // Held until the last of the requests below answers (GTK always calls back, with no data on failure).
    fetch->outstanding = 1 + (image != GDK_NONE) + (uriList != GDK_NONE);
    if (image != GDK_NONE) gtk_clipboard_request_contents(clipboard, image, receivedImage, fetch);
    if (uriList != GDK_NONE) gtk_clipboard_request_contents(clipboard, uriList, receivedUriList, fetch);
    if (fetch->replyDone()) delete fetch;
}

void ownerChanged(::GtkClipboard*, GdkEvent*, gpointer data) {
    auto state = static_cast<std::weak_ptr<DesktopClipboard::State>*>(data)->lock();
    if (!state) return;
    ++state->changeCount;
    // Our own write taking the clipboard: its contents are already known.
    if (state->ownedWrite != 0) return;
    state->fetch(state);
}

void dropWeakState(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<DesktopClipboard::State>*>(data); }

}  // namespace

void DesktopClipboard::State::fetch(const std::shared_ptr<State>& self) {
    auto* request = new Fetch;
    request->state = self;
    request->generation = ++generation;
    gtk_clipboard_request_targets(clipboard, receivedTargets, request);
}

DesktopClipboard::DesktopClipboard(std::shared_ptr<ImageCodec> codec)
    : codec_(std::move(codec)),
      state_(std::make_shared<State>()),
      clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) {
    state_->clipboard = clipboard_;
    ownerChangeHandler_ = g_signal_connect_data(clipboard_, "owner-change", G_CALLBACK(ownerChanged),
                                                new std::weak_ptr<State>(state_), dropWeakState, GConnectFlags{});
    // What another application may already have put there.
    state_->fetch(state_);
}

DesktopClipboard::~DesktopClipboard() {
    // A write of ours stays on the clipboard; its content holds no reference to this object.
    g_signal_handler_disconnect(clipboard_, ownerChangeHandler_);
}

namespace {

bool serve(DesktopClipboard::State& state, const std::shared_ptr<DesktopClipboard::State>& self, GtkTargetList* list,
           std::shared_ptr<const std::string> bytes, bool isText) {
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    auto* content = new ServedContent{self, ++state.writes, isText, std::move(bytes)};
    state.replacingOwnWrite = true;
    const bool accepted = gtk_clipboard_set_with_data(state.clipboard, targets, static_cast<guint>(count), serveContent,
                                                      clearContent, content);
    state.replacingOwnWrite = false;
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    // GTK ignores the callbacks of a refused write, so the content is ours to free.
    if (!accepted) {
        delete content;
        return false;
    }
    state.ownedWrite = content->write;
    ++state.generation;  // a fetch still under way describes older contents
    state.paths.clear();
    state.imageBytes = isText ? nullptr : content->bytes;
    ++state.changeCount;
    return true;
}

}  // namespace

bool DesktopClipboard::writeImage(const Image& image) {
    if (image.empty()) return false;
    auto png = codec_->encodePng(image);
    if (!png) return false;
    return writeImage(image, std::move(*png));
}

bool DesktopClipboard::writeImage(const Image& image, std::string png) {
    if (image.empty()) return false;
    return writePng(std::move(png));
}

bool DesktopClipboard::writePng(std::string png) {
    if (png.empty()) return false;
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(list, gdk_atom_intern_static_string("image/png"), 0, 0);
    return serve(*state_, state_, list, std::make_shared<const std::string>(std::move(png)), false);
}

bool DesktopClipboard::writeText(const std::string& text) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    return serve(*state_, state_, list, std::make_shared<const std::string>(text), true);
}

std::optional<Image> DesktopClipboard::readImage() const {
    const auto bytes = state_->imageBytes;
    if (!bytes) return std::nullopt;
    return codec_->decodeData(*bytes);
}

std::vector<std::string> DesktopClipboard::readFilePaths() const { return state_->paths; }

int64_t DesktopClipboard::changeCount() const { return state_->changeCount; }

}  // namespace qiro

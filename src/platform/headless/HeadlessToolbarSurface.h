/*
 * Connects toolbar code to a test without drawing: draw() stores a copy of the scene, and the test
 * aims at its items with centerOf() and feeds the point to mouse(). Events go straight to the
 * installed handlers on the calling thread, and an event whose handler is unset is dropped. The
 * factory keeps its newest surface so the test can reach it.
 */
#pragma once
// The toolbar surface in memory: keeps the last scene drawn and lets the test point, click and drop. Main thread.
#include "platform/ToolbarSurface.h"

namespace qiro {

class HeadlessToolbarSurface final : public ToolbarSurface {
public:
    void draw(const ToolbarScene& scene) override {
        scene_ = scene;
        ++draws_;
    }
    void setHandlers(ToolbarSurfaceHandlers handlers) override { handlers_ = std::move(handlers); }

    const ToolbarScene& scene() const { return scene_; }
    int draws() const { return draws_; }
    // The centre of the scene's item, for pointing at it.
    Point centerOf(size_t item) const {
        // at() throws std::out_of_range for an item the last drawn scene lacks, so draw() must
        // come first. A frame at x 10 with width 20 gives x 20.
        const Rect& f = scene_.items.at(item).frame;
        return {f.x() + f.width() / 2, f.y() + f.height() / 2};
    }
    void mouse(InputEventType type, Point location) {
        InputEvent e;
        e.type = type;
        e.locationInWindow = location;
        // Only these three types are forwarded; a click takes two calls, down and then up.
        if (type == InputEventType::leftMouseDown && handlers_.mouseDown) handlers_.mouseDown(e);
        if (type == InputEventType::leftMouseDragged && handlers_.mouseDragged) handlers_.mouseDragged(e);
        if (type == InputEventType::leftMouseUp && handlers_.mouseUp) handlers_.mouseUp(e);
    }
    // The optional is passed on unchanged, so nullopt reaches the handler as well.
    void point(std::optional<Point> p) {
        if (handlers_.pointerMoved) handlers_.pointerMoved(p);
    }
    bool dragEnters(const std::vector<std::string>& paths) {
        return handlers_.dragEntered && handlers_.dragEntered(paths);
    }
    bool drop(const std::vector<std::string>& paths) { return handlers_.performDrop && handlers_.performDrop(paths); }

private:
    ToolbarScene scene_;
    ToolbarSurfaceHandlers handlers_;
    int draws_ = 0;
};

class HeadlessToolbarSurfaceFactory final : public ToolbarSurfaceFactory {
public:
    std::shared_ptr<ToolbarSurface> makeSurface(const std::shared_ptr<Window>&) override {
        last_ = std::make_shared<HeadlessToolbarSurface>();
        return last_;
    }
    const std::shared_ptr<HeadlessToolbarSurface>& last() const { return last_; }

private:
    std::shared_ptr<HeadlessToolbarSurface> last_;
};

}  // namespace qiro

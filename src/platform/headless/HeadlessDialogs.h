/*
 * Keeps each alert or open panel in a list together with its completion instead of showing
 * anything. The code under test adds an entry through present() or choose(), and the test later
 * calls answer() with the entry's index, which runs the completion on the calling thread. Entries
 * are not removed, so an index stays valid after earlier ones are answered.
 */
#pragma once
// Alerts and open panels that wait for the test's answer.
#include "platform/Alert.h"
#include "platform/FolderChooser.h"

#include <stdexcept>

namespace qiro {

class HeadlessAlertPresenter final : public AlertPresenter {
public:
    struct Shown {
        AlertRequest request;
        std::function<void(int)> completion;
        bool answered = false;
    };
    void present(const AlertRequest& request, std::function<void(int)> completion) override {
        shown.push_back({request, std::move(completion), false});
    }
    // Dismisses alert `index` (in order of showing) with the button at `button`.
    void answer(size_t index, int button) {
        // An index that was never shown throws std::out_of_range.
        auto& s = shown.at(index);
        if (s.answered) throw std::logic_error("alert answered twice");
        // Set before the completion runs, so that an attempt to answer the same alert from inside
        // it throws.
        s.answered = true;
        if (s.completion) s.completion(button);
    }
    size_t openCount() const {
        size_t n = 0;
        // Three alerts shown with one answered give 2.
        for (const auto& s : shown) n += s.answered ? 0 : 1;
        return n;
    }
    std::vector<Shown> shown;
};

class HeadlessFolderChooser final : public FolderChooser {
public:
    struct Shown {
        OpenPanelOptions options;
        std::function<void(std::vector<std::filesystem::path>)> completion;
        bool answered = false;
    };
    void choose(const OpenPanelOptions& options,
                std::function<void(std::vector<std::filesystem::path>)> completion) override {
        shown.push_back({options, std::move(completion), false});
    }
    // Answers panel `index` with the chosen locations (empty: cancelled).
    void answer(size_t index, std::vector<std::filesystem::path> chosen) {
        auto& s = shown.at(index);
        if (s.answered) throw std::logic_error("panel answered twice");
        s.answered = true;
        if (s.completion) s.completion(std::move(chosen));
    }
    std::vector<Shown> shown;
};

}  // namespace qiro

#pragma once
// A codec that hands every encode, decode and look at a file to another one: the base of the tests' codecs that
// watch or count some of those calls. The optional calls (pngDeflateLevel, readPngAsItIs) keep the codec's defaults
// unless a test's codec forwards them too.
#include "platform/Image.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qiro::test {

class ForwardingCodec : public ImageCodec {
public:
    explicit ForwardingCodec(std::shared_ptr<ImageCodec> inner) : inner_(std::move(inner)) {}

    std::optional<std::string> encodePng(const Image& image) override { return inner_->encodePng(image); }
    std::string encodeJpeg(const Image& image, double quality) override { return inner_->encodeJpeg(image, quality); }
    std::optional<Image> decodeFile(const std::filesystem::path& file) override { return inner_->decodeFile(file); }
    std::optional<Image> decodeData(std::string_view data) override { return inner_->decodeData(data); }
    std::optional<Image> thumbnail(const std::filesystem::path& file, int maxSide) override {
        return inner_->thumbnail(file, maxSide);
    }
    std::optional<ImageProperties> properties(const std::filesystem::path& file) override {
        return inner_->properties(file);
    }

protected:
    const std::shared_ptr<ImageCodec>& inner() const { return inner_; }

private:
    std::shared_ptr<ImageCodec> inner_;
};

}  // namespace qiro::test

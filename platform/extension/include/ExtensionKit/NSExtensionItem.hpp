#pragma once

#include "ExtensionKit/NSItemProvider.hpp"

#include <memory>
#include <vector>

// One input item of a share: its attachments, in the order the sharer gave them.
class NSExtensionItem : public NSObject {
public:
    NSExtensionItem() = default;
    explicit NSExtensionItem(std::vector<std::shared_ptr<NSItemProvider>> attachments)
        : attachments_(std::move(attachments))
    {
    }

    const std::vector<std::shared_ptr<NSItemProvider>>& attachments() const { return attachments_; }
    void setAttachments(std::vector<std::shared_ptr<NSItemProvider>> attachments)
    {
        attachments_ = std::move(attachments);
    }

    std::string className() const override { return "NSExtensionItem"; }

private:
    std::vector<std::shared_ptr<NSItemProvider>> attachments_;
};

#pragma once

#include "ImportedMusicManager.hpp"
#include "ShareExtensionView.hpp"

#include <ExtensionKit/NSExtensionContext.hpp>
#include <Foundation/Mutex.hpp>
#include <Foundation/NSBundle.hpp>
#include <Foundation/NSError.hpp>
#include <UIKit/NSCoder.hpp>
#include <UIKit/UIViewController.hpp>
#include <memory>
#include <optional>
#include <string>

namespace VistelloShare {

// The extension's principal class, created by the host under the plain name "ShareExtensionViewController".
// Owns the import service and the status card; makes the card its root view, loads every file URL that
// the first shared item offers, imports each one and shows the outcome, and completes the request when
// the card's close button is tapped.
//
// Main thread, except handleLoadedItem, which runs on the thread an item provider calls back on. Load
// completions and the close callable hold the controller weakly: one that runs after the controller is
// gone does nothing.
//
// An error, once shown, stays: a later success does not replace it, so the card never says "Import
// Successful!" while a file of the share failed. Every failed file is also reported to the extension
// context, so the host can tell the outcome apart from success.
class ShareExtensionViewController : public UIViewController {
public:
    // initWithNibName:bundle:.
    static std::shared_ptr<ShareExtensionViewController> make(std::optional<std::string> nibName = std::nullopt,
                                                              std::shared_ptr<NSBundle> bundle = nullptr);
    // initWithCoder:. None when the decoder yields no object; then no dependencies are configured.
    static std::shared_ptr<ShareExtensionViewController> initWithCoder(const NSCoder& coder);

    void viewDidLoad() override;

    const std::shared_ptr<ImportedMusicManager>& importedMusicManager() const { return importedMusicManager_; }
    const std::shared_ptr<ShareExtensionView>& shareExtensionView() const { return shareExtensionView_; }

    void configureDependencies();
    void importSharedItems();
    void handleLoadedItem(const std::shared_ptr<NSObject>& item, const std::shared_ptr<NSError>& error);
    void close();

    static ShareExtensionViewModel loadingModel();
    static ShareExtensionViewModel successModel();
    static ShareExtensionViewModel errorModel();

    std::string className() const override { return "ShareExtensionViewController"; }

    // Use the factories; public only for std::make_shared.
    struct Token {};
    ShareExtensionViewController(Token, std::shared_ptr<ImportedMusicManager> manager,
                                 std::shared_ptr<ShareExtensionView> card, std::optional<std::string> nibName,
                                 std::shared_ptr<NSBundle> bundle);

private:
    const std::shared_ptr<ImportedMusicManager> importedMusicManager_;
    const std::shared_ptr<ShareExtensionView> shareExtensionView_;
    // The request whose items are loading; set on the main thread before any load starts.
    std::weak_ptr<NSExtensionContext> request_;
    // Orders outcome decisions with their model assignments, so the sticky error cannot be overtaken.
    vistello::Mutex outcomeMutex_;
    bool anyFailed_ VISTELLO_GUARDED_BY(outcomeMutex_) = false;
};

} // namespace VistelloShare

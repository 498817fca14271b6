/*
 * Runs one share request from the first screen to its completion. The factories build the
 * controller with its import service and card; viewDidLoad then installs the card, connects the
 * close action and starts the loads. Each load comes back through handleLoadedItem, which imports
 * the file and turns the result into a model for the card. The mutex and the failure flag join
 * results that may arrive on different threads into one outcome.
 */
#include "ShareExtensionViewController.hpp"

#include <ExtensionKit/NSClassRegistry.hpp>
#include <ExtensionKit/NSExtensionContext.hpp>
#include <ExtensionKit/NSExtensionItem.hpp>
#include <ExtensionKit/UTType.hpp>
#include <Foundation/NSFileManager.hpp>
#include <Foundation/NSNotificationCenter.hpp>
#include <Foundation/NSURL.hpp>
#include <QuillonUtils/Localized.hpp>

using vistello::MutexLock;
using vistello::weakFrom;

namespace VistelloShare {

namespace {
// Runs while the program starts, so the name is registered without any explicit call. The lambda
// is needed because a factory takes no arguments, while make has two with defaults.
const NSClassRegistration registration{"ShareExtensionViewController",
                                       [] { return ShareExtensionViewController::make(); }};
} // namespace

ShareExtensionViewController::ShareExtensionViewController(Token, std::shared_ptr<ImportedMusicManager> manager,
                                                           std::shared_ptr<ShareExtensionView> card,
                                                           std::optional<std::string> nibName,
                                                           std::shared_ptr<NSBundle> bundle)
    : UIViewController(std::move(nibName), std::move(bundle)), importedMusicManager_(std::move(manager)),
      shareExtensionView_(std::move(card))
{
}

std::shared_ptr<ShareExtensionViewController> ShareExtensionViewController::make(std::optional<std::string> nibName,
                                                                                 std::shared_ptr<NSBundle> bundle)
{
    auto manager = std::make_shared<ImportedMusicManager>();
    auto card = ShareExtensionView::make();
    auto controller = std::make_shared<ShareExtensionViewController>(Token{}, std::move(manager), std::move(card),
                                                                     std::move(nibName), std::move(bundle));
    // The import service must have its dependencies before the controller is handed out, since
    // viewDidLoad starts importing straight away.
    controller->configureDependencies();
    return controller;
}

std::shared_ptr<ShareExtensionViewController> ShareExtensionViewController::initWithCoder(const NSCoder& coder)
{
    auto manager = std::make_shared<ImportedMusicManager>();
    auto card = ShareExtensionView::make();
    // When the check fails, the service and the card created above are released on return.
    if (!UIViewController::canInitWithCoder(coder)) {
        return nullptr;
    }
    auto controller = std::make_shared<ShareExtensionViewController>(Token{}, std::move(manager), std::move(card),
                                                                     std::nullopt, nullptr);
    controller->configureDependencies();
    return controller;
}

void ShareExtensionViewController::configureDependencies()
{
    importedMusicManager_->dependencies = ImportedMusicManager::Dependencies{
        SBundle(NSBundle::mainBundle()), NSFileManager::defaultManager(), NSNotificationCenter::defaultCenter()};
}

// The only one of the three models with isLoading true, so it shows the spinner and hides the
// close button; the other two do the reverse.
ShareExtensionViewModel ShareExtensionViewController::loadingModel()
{
    return {QuillonUtils::Localized("share_extension_loading_title", "Loading..."),
            QuillonUtils::Localized("share_extension_loading_description", "Wait while importing this file"), true};
}

ShareExtensionViewModel ShareExtensionViewController::successModel()
{
    return {QuillonUtils::Localized("share_extension_success_title", "Import Successful!"),
            QuillonUtils::Localized("share_extension_success_description",
                                    "You can find this file in your Imported Music on Vistello."),
            false};
}

ShareExtensionViewModel ShareExtensionViewController::errorModel()
{
    return {QuillonUtils::Localized("share_extension_error_title", "Ooops, something went wrong!"),
            QuillonUtils::Localized("share_extension_error_description",
                                    "There was a problem while importing this file. Please try again."),
            false};
}

void ShareExtensionViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    setView(shareExtensionView_);
    std::weak_ptr<ShareExtensionViewController> weakSelf = weakFrom(this);
    // The controller owns the card and the card owns this callable, so a strong capture would form
    // a cycle and keep both alive.
    shareExtensionView_->setDidTapConfirm([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->close();
        }
    });
    // Comes last so that the card is in place and its button connected before any result can
    // arrive.
    importSharedItems();
}

void ShareExtensionViewController::importSharedItems()
{
    std::vector<std::shared_ptr<NSItemProvider>> providers;
    // Kept weakly for handleLoadedItem, which may run on another thread and reads it without a
    // lock; it must therefore not be reassigned once loads are running.
    request_ = extensionContext();
    if (const auto& context = extensionContext()) {
        const auto& items = context->inputItems();
        if (!items.empty()) {
            if (auto item = std::dynamic_pointer_cast<NSExtensionItem>(items.front())) {
                providers = item->attachments();
            }
        }
    }

    // Must come before the loop: a load that finishes quickly would otherwise have its outcome
    // overwritten by the loading texts.
    shareExtensionView_->setModel(loadingModel());

    std::weak_ptr<ShareExtensionViewController> weakSelf = weakFrom(this);
    for (const auto& provider : providers) {
        if (!provider || !provider->hasItemConformingToTypeIdentifier(kUTTypeFileURL)) {
            continue;
        }
        provider->loadItemForTypeIdentifier(
            kUTTypeFileURL, nullptr,
            [weakSelf](const std::shared_ptr<NSObject>& item, const std::shared_ptr<NSError>& error) {
                if (auto self = weakSelf.lock()) {
                    self->handleLoadedItem(item, error);
                }
            });
    }
}

void ShareExtensionViewController::handleLoadedItem(const std::shared_ptr<NSObject>& item,
                                                    const std::shared_ptr<NSError>&)
{
    bool imported = false;
    // A failed load needs no separate check when it delivers no item: the cast of a null pointer,
    // or of an object that is not a URL, gives null and the file counts as failed.
    if (auto url = std::dynamic_pointer_cast<NSURL>(item)) {
        try {
            // Runs before the outcome mutex is taken, so a slow import does not hold up the
            // results of other files.
            importedMusicManager_->importMusic(*url);
            imported = true;
        } catch (...) {
            // The error value is discarded; the card and the host learn only that this file failed.
        }
    }
    // Reported on this thread, directly after the failure, because the context takes the cause
    // from the latest failed platform call on the calling thread. If the context is already gone,
    // the report is skipped.
    if (!imported) {
        if (auto request = request_.lock()) {
            request->reportFailedItem();
        }
    }
    // Keeps the check of anyFailed_ and the model assignment together. For results success,
    // failure, success the card shows success, then the error, and the third changes nothing.
    // setModel waits for the main thread, so code running there must not wait for this mutex.
    MutexLock lock(outcomeMutex_);
    if (!imported) {
        anyFailed_ = true;
        shareExtensionView_->setModel(errorModel());
    } else if (!anyFailed_) {
        shareExtensionView_->setModel(successModel());
    }
}

void ShareExtensionViewController::close()
{
    // Ends the request normally even after failures, which the host has already been told of one
    // by one. Without a context a tap does nothing.
    if (const auto& context = extensionContext()) {
        context->completeRequestReturningItems({}, nullptr);
    }
}

} // namespace VistelloShare
